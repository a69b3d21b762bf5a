// The settings the remote methods read. The server's configuration provides
// them; tests build a configuration of their own and hand it in.
#pragma once

#include <cstdint>
#include <string>

namespace korvid::methods {

class TMethodSettings {
 public:
  virtual ~TMethodSettings() = default;

  // The directory of the server executable, with a trailing separator.
  virtual const std::string& InstallDir() const = 0;
  // The base scratch directory, with a trailing separator.
  virtual const std::string& ScratchDir() const = 0;
  virtual bool IsRestricted() const = 0;
  // Read at every use: the operator may toggle it while sessions run.
  virtual bool IsVerbose() const = 0;

  virtual const std::string& DebugAgent32() const = 0;
  virtual const std::string& DebugAgent64() const = 0;
  virtual int32_t DebugPort() const = 0;
  virtual bool DebugWithPort() const = 0;
  virtual const std::string& DebugLauncher() const = 0;

  virtual const std::string& GDB() const = 0;
  virtual const std::string& LLDB() const = 0;
  virtual const std::string& LLDB_CPP() const = 0;
  virtual const std::string& LLDB_PAS() const = 0;
  // Seconds an unused debugger kernel of an ended session is kept.
  virtual int32_t KernelGrace() const = 0;
  // The most debugger kernels one session may have started and still running,
  // and the most running in all; GDBStart refuses more.
  virtual int32_t SessionKernels() const = 0;
  virtual int32_t Kernels() const = 0;
};

}  // namespace korvid::methods
