// The server environment and the SDK path.
#include "methods/Environment.h"
#include "methods/ServerMethods.h"
#include "platform/Env.h"
#include "platform/Files.h"
#include "util/PathStyle.h"

namespace korvid {

// Environment methods read and set the server process's variables through the platform and methods
// helpers, and SetSDKPath checks a client path before making it the host's system root.
std::string TServerMethods::GetEnv(const std::string& Name) {
  // An unset variable comes back as an empty string, the same as one that is set to empty.
  return platform::GetEnvVar(Name).value_or("");
}

TJson TServerMethods::GetEnvEx() {
  return methods::EnvironmentPairs();
}

bool TServerMethods::SetEnvEx(const std::string& Name, const std::string& Value) {
  return methods::SetEnvironmentVariable(Name, Value);
}

bool TServerMethods::SetSDKPath(const std::string& SDKPath, std::string& SDKPathEx) {
  SDKPathEx.clear();
  // An empty SDKPath skips resolving and the existence check, so SetSystemRoot receives an empty
  // root; SDKPathEx is always returned empty.
  std::string path = SDKPath.empty() ? std::string() : ResolvePath(SDKPath);
  if (!path.empty() && !platform::DirectoryExists(GetExtendedPath(path))) {
    throw methods::ERemoteError(kErrDirNotFound, "Directory does not exist: " + path);
  }
  if (!path.empty()) path = util::IncludeTrailingSeparator(path, platform::NativePathStyle());
  if (!context_.Host.SetSystemRoot(path, "")) {
    throw methods::ERemoteError(kErrTranslation, context_.Host.GetTranslateErrors());
  }
  return true;
}

}  // namespace korvid
