// Files and directories. Paths are native (UTF-8 on POSIX). Every descriptor
// opened here is close-on-exec; EINTR is retried.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Error.h"

namespace korvid::platform {

// A regular file, or a link to one (a directory does not count).
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// Creates the directory and its missing parents; false on failure.
bool CreateDirectories(const std::string& path);
// Whole-file helpers for small files (configuration, pass file). Throw EOSError.
std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& data);
std::string CurrentDirectory();
// Absolute path of the running executable.
std::string ExecutablePath();

}  // namespace korvid::platform
