// TServerConfiguration: every setting of the server, built once from the
// built-in defaults, the command line and the configuration file beside the
// executable (first value seen wins, command line first). The main routine
// builds the one object and hands it down; the remote methods see it as
// their TMethodSettings.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "methods/MethodSettings.h"
#include "util/PathStyle.h"

namespace korvid {

// What the configuration needs from its surroundings. The defaults describe
// the running process; tests fill in their own.
struct TConfigurationHost {
  // Absolute path of the server executable as it was started (argument zero
  // made absolute; through a link, the link's path).
  std::string ExecutablePath;
  std::string CurrentDir;  // relative paths are made absolute against it
  util::PathStyle Style = platform::NativePathStyle();
  std::ostream* Out = nullptr;  // where messages and the usage text go
  // Ends the process with the code. If it returns, Init stops at once.
  std::function<void(int)> Exit;
  // Asks the operator for the connection password; nullopt when no line
  // could be read (input at its end, stop signal). Empty: nobody is asked and
  // no password is set.
  std::function<std::optional<std::string>()> Prompt;

  // `argv0`: the program's argument zero; empty: the resolved executable.
  static TConfigurationHost ForThisProcess(const std::string& argv0 = "");
};

class TServerConfiguration : public methods::TMethodSettings {
 public:
  static constexpr int32_t kDefaultPort = 64211;
  static constexpr int32_t kDefaultDebugPort = 64447;
  static constexpr int32_t kDefaultKernelGrace = 300;
  // A front end costs some 30 MiB: 8 per session and 32 in all keep a server
  // within about 1 GiB of debuggers.
  static constexpr int32_t kDefaultSessionKernels = 8;
  static constexpr int32_t kDefaultKernels = 32;

  explicit TServerConfiguration(TConfigurationHost host = TConfigurationHost::ForThisProcess());
  ~TServerConfiguration() override;
  TServerConfiguration(const TServerConfiguration&) = delete;
  TServerConfiguration& operator=(const TServerConfiguration&) = delete;

  // The configuration of this process from its command line: `args` after
  // the program name (wiped once read) and the program's argument zero (its
  // directory is the install directory). May end the process (-help, an
  // unknown option) or ask for the password.
  static std::unique_ptr<TServerConfiguration> ForThisProcess(std::vector<std::string> args,
                                                              const std::string& argv0 = "");

  // Reads the arguments (program name excluded) and the configuration file,
  // then applies the final defaults and, without a password, prompts for one.
  void Init(const std::vector<std::string>& args);
  // Writes the pass key to the pass file; true when a pass file is in use.
  bool GeneratePassFile();

  const std::string& InstallDir() const override { return FInstallDir; }
  const std::string& ScratchDir() const override { return FScratchDir; }
  int32_t Port() const { return FPort; }
  // The one address to listen on; empty: every local address.
  const std::string& BindAddress() const { return bind_; }
  // The operator log's file; empty: standard error.
  const std::string& LogFile() const { return FLogFile; }
  std::vector<std::string> LibExtensions() const {
    return FLibExtensions.value_or(std::vector<std::string>{});
  }
  const std::string& DebugAgent32() const override { return debugAgent32_; }
  const std::string& DebugAgent64() const override { return debugAgent64_; }
  int32_t DebugPort() const override { return FDebugPort; }
  bool DebugWithPort() const override { return FDebugWithPort; }
  const std::string& DebugLauncher() const override { return FDebugLauncher; }
  const std::string& GDB() const override { return FGDB; }
  // Seconds an unused debugger kernel of an ended session is kept.
  int32_t KernelGrace() const override { return kernelGrace_; }
  int32_t SessionKernels() const override { return sessionKernels_; }
  int32_t Kernels() const override { return kernels_; }
  const std::string& LLDB() const override { return FLLDB; }
  const std::string& LLDB_CPP() const override { return FLLDB_CPP; }
  const std::string& LLDB_PAS() const override { return FLLDB_PAS; }
  const std::string& RewritePatch() const { return FRewritePatch; }
  const std::string& TarCommand() const { return FTarCommand; }
  const std::string& PassFile() const { return FPassFile; }
  const std::string& PassKey() const { return FPassKey; }
  const std::string& Password() const { return FPassword; }
  // A password shorter than this is warned about when the server listens
  // beyond the loopback address.
  static constexpr int kShortPasswordChars = 12;
  // Characters of the password given as text; -1 for a pass file or none.
  int PasswordChars() const { return passwordChars_; }
  bool IsRestricted() const override { return FRestricted; }
  bool IsVerbose() const override { return FVerbose.load(); }
  // TLS certificate (chain) and key files, PEM; by default beside the
  // executable, made as a self-signed pair on first start when both are missing.
  const std::string& TlsCert() const { return tlsCert_; }
  const std::string& TlsKey() const { return tlsKey_; }
  // TLS is served beside plain connections: -tls, or any other TLS setting.
  bool IsTlsEnabled() const { return tls_ || tlsRequired_; }
  // Plain connections are refused with "TLS required".
  bool IsTlsRequired() const { return tlsRequired_; }
  // When the server stops it ends the programs it started that still run
  // (-endprograms); by default they run on, detached.
  bool IsEndPrograms() const { return endPrograms_; }

  // The console toggles verbose mode while sessions read it.
  void SetVerbose(bool value) { FVerbose.store(value); }

  // True when Ext equals one of the library extensions, ignoring letter case.
  bool ValidLibExtension(const std::string& Ext) const;
  // Path style of this configuration (the native one outside tests).
  util::PathStyle Style() const { return host_.Style; }

 private:
  // Native separator of that style.
  char Separator() const;
  void ApplyPort(const std::string& value);
  void ApplyScratchDir(const std::string& value);
  void ApplyDebugPort(const std::string& value);
  void ApplyLibExtension(const std::string& value);
  void ApplyTarCommand(const std::string& value);
  void ApplyTlsCert(const std::string& value);
  void ApplyTlsKey(const std::string& value);
  void ApplyPassword(const std::string& value);
  void ApplyPassFile(const std::string& value);
  void ApplyBind(const std::string& value);
  void ApplyLogFile(const std::string& value);
  void ApplyKernelGrace(const std::string& value);
  void ApplySessionKernels(const std::string& value);
  void ApplyKernels(const std::string& value);
  // A count of at least 0 into `field` unless it has one already; anything
  // else is reported as an invalid `what` and ignored.
  void ApplyCount(const std::string& value, int32_t& field, const char* what);
  // Handles one command-line argument; false when the process is to end.
  bool ApplyArgument(const std::string& arg, std::string& configFile);
  void ReadConfigurationFile(const std::string& path);
  void ApplyDefaults();
  void Exit(int code);
  std::string ExecutableBaseName() const;
  std::string Absolute(const std::string& path) const;

  TConfigurationHost host_;
  std::ostream& out_;

  int32_t FPort = -1;
  std::string bind_;
  std::string FLogFile;
  std::string FScratchDir;
  std::string FInstallDir;
  std::optional<std::vector<std::string>> FLibExtensions;
  std::string debugAgent32_;
  std::string debugAgent64_;
  int32_t FDebugPort = -1;
  bool FDebugWithPort = true;
  std::string FDebugLauncher;
  std::string FGDB;
  int32_t kernelGrace_ = -1;
  int32_t sessionKernels_ = -1;
  int32_t kernels_ = -1;
  std::string FLLDB;
  std::string FLLDB_CPP;
  std::string FLLDB_PAS;
  std::string FRewritePatch;
  std::string FTarCommand;
  std::atomic<bool> FVerbose{false};
  bool FRestricted = true;
  std::string FPassword;
  int passwordChars_ = -1;
  std::string FPassFile;
  std::string FPassKey;
  std::string tlsCert_;
  std::string tlsKey_;
  bool tls_ = false;
  bool tlsRequired_ = false;
  bool endPrograms_ = false;
};

// The help text, written to `out`.
void PrintUsage(std::ostream& out);
// Asks for the connection password on the console with the echo off and
// returns the line typed; nullopt when standard input ends or a stop signal
// arrives before a line is read.
std::optional<std::string> PromptPassword();

// Makes `path` absolute against `currentDir` and resolves "." and ".."
// lexically, in the given style (drive letters and "\" for Windows).
std::string ExpandPath(const std::string& path, const std::string& currentDir,
                       util::PathStyle style);

}  // namespace korvid
