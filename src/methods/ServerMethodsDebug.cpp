// Placeholder bodies of the debugger-kernel methods.
#include "methods/ServerMethods.h"

namespace korvid {

bool TServerMethods::GDBStart(const std::string&, int32_t, int32_t, int32_t&, int64_t&,
                              int64_t&) {
  SetError("GDBStart is not available yet", kErrOther);
  return false;
}
bool TServerMethods::GDBStop(int32_t) { return false; }
bool TServerMethods::GDBInterrupt(int32_t, int32_t) { return false; }
bool TServerMethods::GDBLog(int32_t, const std::string&, bool) { return false; }
bool TServerMethods::GDBTerminate(int32_t, int32_t) { return false; }
bool TServerMethods::GDBSendRequest(int32_t, const std::string&) { return false; }
bool TServerMethods::GDBGetReply(int32_t, std::string&) { return false; }
std::string TServerMethods::GDBGetLastError(int32_t, bool, int32_t& ErrorCode) {
  ErrorCode = kErrGDBLastError;
  return "";
}
std::string TServerMethods::GetIOSLauncher(const std::string&, bool) { return ""; }

}  // namespace korvid
