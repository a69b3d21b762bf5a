// Helpers the Windows file sources share: the wide form a path is handed to
// the system in, file times, error kinds refined by what the path holds, and
// the reparse data of symbolic links.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Error.h"

namespace korvid::platform::win {

// UTF-16 form of `path` for a W call. A path too long for the plain form
// (MAX_PATH) is made absolute and given the extended-length prefix; a path
// that has the prefix already, or a short one, is passed as written.
std::wstring WidePath(const std::string& path);

// Nanoseconds since 1970-01-01 UTC of a file time (100 ns ticks since
// 1601-01-01 UTC, the two halves of a FILETIME joined), and back.
int64_t FileTicksToUnixNs(uint64_t ticks);
uint64_t UnixNsToFileTicks(int64_t ns);

// WinError for a failure on `path`, with the kind sharpened where Windows
// folds two causes into one code: a missing directory component that is a
// file is NotADirectory, a directory refused as a file is Other.
EOSError FileError(const std::string& context, uint32_t code, const std::string& path);

// The target a symbolic link or junction holds, as written when it was made;
// nullopt when `path` is no such link.
std::optional<std::string> LinkTarget(const std::string& path);
// The reparse tag of a name that is a reparse point (not following it), 0 when
// it is none or does not exist.
uint32_t ReparseTag(const std::string& path);
// True for the tags that redirect a path: symbolic links and junctions.
bool IsLinkTag(uint32_t tag);

}  // namespace korvid::platform::win
