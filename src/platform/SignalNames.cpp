/*
 * Converts between signal names and numbers. Digit texts are range-checked against the OS limit.
 * Names are matched against the OS signal table, with or without the SIG prefix.
 */
#include "platform/OsPrimitives.h"
#include "platform/Process.h"

namespace korvid::platform {

std::optional<int> SignalNumber(const std::string& name) {
  // At most three digits keeps std::stoi far from overflow; "15" gives 15 when below
  // SignalLimit(), while "0" or a number at or above the limit gives nullopt.
  if (!name.empty() && name.size() <= 3 &&
      name.find_first_not_of("0123456789") == std::string::npos) {
    int n = std::stoi(name);
    if (n >= 1 && n < os::SignalLimit()) return n;
    return std::nullopt;
  }
  // "SIGTERM" becomes "TERM" before the lookup; the comparison is case-sensitive.
  std::string bare = name.rfind("SIG", 0) == 0 ? name.substr(3) : name;
  for (const os::TSignalName& s : os::SignalTable()) {
    if (bare == s.Name) return s.Number;
  }
  return std::nullopt;
}

std::string SignalName(int signal) {
  for (const os::TSignalName& s : os::SignalTable()) {
    if (signal == s.Number) return s.Name;
  }
  // A number absent from the table comes back as its digits, e.g. 99 gives "99".
  return std::to_string(signal);
}

}  // namespace korvid::platform
