// The limits of path texts the file system accepts, and the resolution of
// symbolic links along a path, for judging where a path really leads.
#pragma once

#include <cstddef>
#include <string>

namespace korvid::platform {

// The longest path, in bytes without a terminating NUL, and the longest name
// of one path component the file system accepts.
size_t MaxPathLength();
size_t MaxNameLength();

// Why `path` cannot be handed to the file system as it stands: it holds a
// character no path may hold (a NUL), or it passes one of the limits above.
// Empty when it can. The text completes "Invalid path ...: ".
std::string PathTextFault(const std::string& path);

// The absolute path `path` really leads to: every symbolic link along it is
// replaced by its target (the last component's too, unless `followLast` is
// false), and "." and ".." step through the real directories as the system
// does. From the first component that does not exist on, the rest (the
// target of a dangling link included) is taken as written, ".." removing the
// component before it. Empty for a relative path and when links loop or nest
// deeper than the system allows. A trailing separator follows the last
// component as the system does.
std::string ResolveLinkChain(const std::string& path, bool followLast);

}  // namespace korvid::platform
