// Placeholder bodies of the process, environment and debug-agent methods.
#include "methods/ServerMethods.h"

namespace korvid {

bool TServerMethods::Run(const std::string&, const std::string&, const std::string&,
                         const std::string&, const TJson&, const std::string&,
                         const std::string&, int32_t&, std::string&, TCallback*) {
  SetError("Run is not available yet", kErrOther);
  return false;
}
bool TServerMethods::Debug(const std::string&, bool, int32_t, int32_t, int32_t&, int32_t&) {
  SetError("Debug is not available yet", kErrOther);
  return false;
}
bool TServerMethods::GetDebugWithPort() { return true; }
std::string TServerMethods::GetEnv(const std::string&) { return ""; }
TJson TServerMethods::GetEnvEx() { return nullptr; }
bool TServerMethods::SetEnvEx(const std::string&, const std::string&) {
  SetError("SetEnvEx is not available yet", kErrOther);
  return false;
}
bool TServerMethods::SetSDKPath(const std::string&, std::string&) {
  SetError("SetSDKPath is not available yet", kErrOther);
  return false;
}

}  // namespace korvid
