// Env.*: the server's environment beyond what TServerMethods offers.
#include "methods/ServerExtensions.h"
#include "platform/Env.h"
#include "util/Log.h"

namespace korvid {

bool TServerExtensions::Unset(const std::string& Name) {
  if (Name.empty() || Name.find('=') != std::string::npos || Name.find('\0') != std::string::npos) {
    throw std::runtime_error("Env.Unset: not a variable name: " + util::LogQuote(Name));
  }
  const bool was = platform::GetEnvVar(Name).has_value();
  if (!platform::UnsetEnvVar(Name)) {
    throw std::runtime_error("Env.Unset: cannot remove " + util::LogQuote(Name));
  }
  return was;
}

}  // namespace korvid
