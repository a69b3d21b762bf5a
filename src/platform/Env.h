// The server process's environment. One process-wide table under a lock is
// the truth (the C library's setenv is not thread safe); every change is
// mirrored into the C library's environment as well. Children started without
// an explicit environment receive the table.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace korvid::platform {

// Value of a variable; nullopt when it is not set.
std::optional<std::string> GetEnvVar(const std::string& name);
// Sets (or adds) a variable; an empty value stays a set, empty variable.
// False when the name is refused: empty, or holding "=" or NUL.
bool SetEnvVar(const std::string& name, const std::string& value);
// What a new program's environment may take on this system: one entry
// ("NAME=value" and its terminator) at most EntryBytes, all entries with
// their terminators and pointers at most TotalBytes. TotalBytes leaves room
// for a command line beside the environment.
struct TEnvironmentLimits {
  size_t EntryBytes = 0;
  size_t TotalBytes = 0;
};
TEnvironmentLimits ProgramEnvironmentLimits();
// Bytes the entries take against TEnvironmentLimits::TotalBytes.
size_t EnvironmentBytes(const std::vector<std::string>& entries);

enum class KSetEnv { Done, Refused, TooLarge };
// SetEnvVar that leaves the environment as it was (TooLarge) when a program
// could no longer be started with the result; Refused: as SetEnvVar's false.
KSetEnv SetEnvVarWithinLimits(const std::string& name, const std::string& value);
// Removes a variable; false when the name is refused.
bool UnsetEnvVar(const std::string& name);
// Every variable as "NAME=value", in the order of the environment.
std::vector<std::string> EnvironmentList();
// The directory for temporary files: TMPDIR, else /tmp.
std::string TempDirectory();
// The directory under which programs keep the user's own configuration:
// XDG_CONFIG_HOME, else $HOME/.config (%APPDATA% on Windows); empty when
// the environment names none.
std::string UserConfigDirectory();

}  // namespace korvid::platform
