#include "methods/Environment.h"

#include "methods/RemoteError.h"
#include "platform/Env.h"

namespace korvid::methods {

namespace {

// The longest value an environment variable may have, in UTF-16 units.
constexpr size_t kMaxEnvValueChars = 32767;

// The length of UTF-8 text in UTF-16 units (a byte that starts no sequence
// counts as one).
size_t Utf16Length(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++n;
    if (c >= 0xF0) ++n;  // outside the basic plane: a surrogate pair
  }
  return n;
}

// A variable name for a message: quoted, cut short when very long.
std::string ShownName(const std::string& name) {
  constexpr size_t kShown = 100;
  if (name.size() <= kShown) return "'" + name + "'";
  return "'" + name.substr(0, kShown) + "...'";
}

}  // namespace

rpc::TJson EnvironmentPairs() {
  rpc::TJson list = rpc::TJson::array();
  for (const std::string& entry : platform::EnvironmentList()) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) continue;  // hidden or malformed entries
    list.push_back(entry.substr(0, eq));
    list.push_back(entry.substr(eq + 1));
  }
  return list;
}

bool SetEnvironmentVariable(const std::string& name, const std::string& value) {
  const std::string what = "Cannot set environment variable " + ShownName(name) + ": ";
  size_t chars = Utf16Length(value);
  if (chars > kMaxEnvValueChars) {
    throw ERemoteError(kErrOther, what + "its value has " + std::to_string(chars) +
                                      " characters, more than " +
                                      std::to_string(kMaxEnvValueChars));
  }
  switch (platform::SetEnvVarWithinLimits(name, value)) {
    case platform::KSetEnv::Done:
      return true;
    case platform::KSetEnv::Refused:
      return false;
    case platform::KSetEnv::TooLarge:
      break;
  }
  throw ERemoteError(kErrOther, what + "the environment would be too large to start a program");
}

}  // namespace korvid::methods
