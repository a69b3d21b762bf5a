// Debugger-kernel remote methods: start a front end, relay requests and
// replies, interrupt, log, stop. The kernel registry does the work; its
// failures reach the method table's last-error guard.
#include "methods/GDBKernels.h"
#include "methods/ServerMethods.h"

namespace korvid {

// Each debugger method forwards its arguments to the kernel registry in the shared context, keyed
// by the kernel Id that GDBStart returns. Most report true, while GDBSendRequest and GDBGetReply
// pass on the registry's own result. GDBStart always sets EntryPoint to 0, passes this methods
// object to the registry, and does not read PrepCommandId.
bool TServerMethods::GDBStart(const std::string& LauncherPath, int32_t /*PrepCommandId*/,
                              int32_t KernelType, int32_t& Id, int64_t& EntryPoint,
                              int64_t& Capabilities) {
  EntryPoint = 0;
  Id = context_.Kernels.Start(context_.Settings, LauncherPath, KernelType, this, Capabilities);
  return true;
}

bool TServerMethods::GDBStop(int32_t Id) {
  context_.Kernels.Stop(Id);
  return true;
}

bool TServerMethods::GDBInterrupt(int32_t Id, int32_t Pid) {
  context_.Kernels.Interrupt(Id, Pid);
  return true;
}

bool TServerMethods::GDBLog(int32_t Id, const std::string& Value, bool IncludeCRLF) {
  context_.Kernels.Log(Id, Value, IncludeCRLF);
  return true;
}

bool TServerMethods::GDBTerminate(int32_t Id, int32_t Pid) {
  context_.Kernels.Terminate(Id, Pid);
  return true;
}

bool TServerMethods::GDBSendRequest(int32_t Id, const std::string& Request) {
  return context_.Kernels.SendRequest(Id, Request);
}

bool TServerMethods::GDBGetReply(int32_t Id, std::string& Reply) {
  // Cleared first so that no text from an earlier call remains if the registry adds nothing to
  // Reply.
  Reply.clear();
  return context_.Kernels.GetReply(Id, Reply);
}

std::string TServerMethods::GDBGetLastError(int32_t Id, bool ReadError, int32_t& ErrorCode) {
  // The error code is always kErrGDBLastError. When the registry has no message, the session's
  // FLastError is returned, and a thrown exception's text becomes the message itself.
  ErrorCode = kErrGDBLastError;
  try {
    return context_.Kernels.LastError(Id, ReadError).value_or(FLastError);
  } catch (const std::exception& e) {
    return e.what();
  }
}

std::string TServerMethods::GetIOSLauncher(const std::string&, bool) {
  return "";
}

}  // namespace korvid
