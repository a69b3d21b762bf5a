// Debugger-kernel remote methods: start a front end, relay requests and
// replies, interrupt, log, stop. Kernels live in the registry of GDBKernels.h.
#include <chrono>
#include <thread>

#include "debug/GDBKernel.h"
#include "debug/LLDBKernel.h"
#include "methods/GDBKernels.h"
#include "methods/ServerMethods.h"
#include "rpc/CurrentCall.h"
#include "server/ServerContainer.h"

namespace korvid {

namespace {

enum : int32_t {
  kKernelLLDB = 0x2,
  kKernelLLDBPascal = 0x4,
  kKernelLLDBCpp = 0x8,
};

// The kernel class and front end for a GDBStart: a launcher path given by the
// client always means a GDB kernel; without one, KernelType picks the kind and
// the configured debugger path.
std::shared_ptr<TGDBKernel> CreateKernel(const std::string& LauncherPath, int32_t KernelType) {
  if (!LauncherPath.empty()) return std::make_shared<TGDBKernel>(LauncherPath, "");
  if (!(KernelType & kKernelLLDB)) {
    return std::make_shared<TGDBKernel>(TServerContainer::GetGdb(), "");
  }
  std::string path;
  if (KernelType & kKernelLLDBCpp) {
    path = TServerContainer::GetLLDB_CPP();
  } else if (KernelType & kKernelLLDBPascal) {
    path = TServerContainer::GetLLDB_PAS();
  } else {
    path = TServerContainer::GetLLDB();
  }
  return std::make_shared<TLLDBKernel>(path, "");
}

}  // namespace

bool TServerMethods::GDBStart(const std::string& LauncherPath, int32_t /*PrepCommandId*/,
                              int32_t KernelType, int32_t& Id, int64_t& EntryPoint,
                              int64_t& Capabilities) {
  EntryPoint = 0;
  std::shared_ptr<TGDBKernel> kernel;
  try {
    kernel = CreateKernel(LauncherPath, KernelType);
    if (!kernel->Start()) {
      SetError(kernel->GetLastError(false), kErrCannotStart);
      return false;
    }
    Capabilities = kernel->GetCapabilities();
    Id = RegisterGDBKernel(kernel, this, std::chrono::seconds(TServerContainer::GetKernelGrace()));
    return true;
  } catch (const std::exception& e) {
    SetError(e.what(), kErrOther);
    return false;
  }
}

bool TServerMethods::GDBStop(int32_t Id) {
  try {
    std::shared_ptr<TGDBKernel> kernel = FindGDBKernel(Id, FLastError);
    if (!kernel) return false;
    // The front end ends now, also while calls of other sessions are blocked
    // in it: they return with an error. The object itself is freed with its
    // last holder.
    kernel->Shutdown();
    RemoveGDBKernel(Id);
    return true;
  } catch (const std::exception& e) {
    SetError(e.what(), kErrOther);
    return false;
  }
}

bool TServerMethods::GDBInterrupt(int32_t Id, int32_t Pid) {
  try {
    std::shared_ptr<TGDBKernel> kernel = FindGDBKernel(Id, FLastError);
    if (!kernel) return false;
    kernel->Interrupt(Pid);
    return true;
  } catch (const std::exception& e) {
    SetError(e.what(), kErrOther);
    return false;
  }
}

bool TServerMethods::GDBLog(int32_t Id, const std::string& Value, bool IncludeCRLF) {
  try {
    std::shared_ptr<TGDBKernel> kernel = FindGDBKernel(Id, FLastError);
    if (!kernel) return false;
    kernel->Log(Value, IncludeCRLF);
    return true;
  } catch (const std::exception& e) {
    SetError(e.what(), kErrOther);
    return false;
  }
}

bool TServerMethods::GDBTerminate(int32_t Id, int32_t Pid) {
  try {
    std::shared_ptr<TGDBKernel> kernel = FindGDBKernel(Id, FLastError);
    if (!kernel) return false;
    kernel->Terminate(Pid);
    return true;
  } catch (const std::exception& e) {
    SetError(e.what(), kErrOther);
    return false;
  }
}

bool TServerMethods::GDBSendRequest(int32_t Id, const std::string& Request) {
  try {
    std::shared_ptr<TGDBKernel> kernel = FindGDBKernel(Id, FLastError);
    if (!kernel) return false;
    return kernel->SendRequest(Request);
  } catch (const std::exception& e) {
    SetError(e.what(), kErrOther);
    return false;
  }
}

bool TServerMethods::GDBGetReply(int32_t Id, std::string& Reply) {
  Reply.clear();
  try {
    std::shared_ptr<TGDBKernel> kernel = FindGDBKernel(Id, FLastError);
    if (!kernel) return false;
    // A caller whose connection has ended stops waiting.
    return kernel->GetReplyFor(Reply, [] { return rpc::CurrentCallAbandoned(); });
  } catch (const std::exception& e) {
    SetError(e.what(), kErrOther);
    return false;
  }
}

std::string TServerMethods::GDBGetLastError(int32_t Id, bool ReadError, int32_t& ErrorCode) {
  ErrorCode = kErrGDBLastError;
  try {
    std::string error;
    std::shared_ptr<TGDBKernel> kernel = FindGDBKernel(Id, error);
    return kernel ? kernel->GetLastError(ReadError) : FLastError;
  } catch (const std::exception& e) {
    return e.what();
  }
}

std::string TServerMethods::GetIOSLauncher(const std::string&, bool) {
  return "";
}

}  // namespace korvid
