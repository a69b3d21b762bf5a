#include "platform/Env.h"

#include <stdlib.h>
#include <unistd.h>

#include "platform/OsPrimitives.h"

extern char** environ;

namespace korvid::platform {

std::vector<std::string> os::ReadProcessEnvironment() {
  std::vector<std::string> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries.emplace_back(*e);
  return entries;
}

bool os::EnvNamesIgnoreCase() {
  return false;
}

bool os::SetProcessEnvVar(const std::string& name, const std::string& value) {
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

void os::UnsetProcessEnvVar(const std::string& name) {
  ::unsetenv(name.c_str());
}

TEnvironmentLimits ProgramEnvironmentLimits() {
  // The kernel takes one argument or environment string of at most 32 pages,
  // and all of them with their pointers within the argument maximum (a
  // quarter of the stack limit). A quarter of that stays for command lines.
  long page = ::sysconf(_SC_PAGESIZE);
  long argMax = ::sysconf(_SC_ARG_MAX);
  TEnvironmentLimits limits;
  limits.EntryBytes = static_cast<size_t>(page > 0 ? page : 4096) * 32;
  size_t total = static_cast<size_t>(argMax > 0 ? argMax : 131072);
  limits.TotalBytes = total - total / 4;
  return limits;
}

std::string TempDirectory() {
  std::optional<std::string> dir = GetEnvVar("TMPDIR");
  if (dir && !dir->empty()) return *dir;
  return "/tmp";
}

std::string UserConfigDirectory() {
  if (std::optional<std::string> xdg = GetEnvVar("XDG_CONFIG_HOME"); xdg && !xdg->empty()) {
    return *xdg;
  }
  if (std::optional<std::string> home = GetEnvVar("HOME"); home && !home->empty()) {
    return *home + "/.config";
  }
  return "";
}

}  // namespace korvid::platform
