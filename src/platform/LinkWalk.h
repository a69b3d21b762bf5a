// The walk behind ResolveLinkChain (PathChain.h), as pure text over one
// probe of the file system, so that both path styles can be checked on any
// host: POSIX paths ("/a/b") and Windows paths ("C:\a", "\\srv\share\a",
// their extended-length forms, either separator).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/NativePaths.h"

namespace korvid::platform {

// What the walk finds at one path.
enum class KLinkProbe {
  Missing,  // nothing is there
  Link,     // a symbolic link (or link-like reparse point)
  Other,    // a file, directory or anything else that is no link
};
// Looks at `path` without following a link there; for a link it sets
// `target` to the text the link holds, empty when that cannot be read.
using TLinkProbe = std::function<KLinkProbe(const std::string& path, std::string& target)>;

// ResolveLinkChain for paths of `style`, asking `probe` about each prefix.
// Links followed for one path are bounded as the system bounds them (40 on
// POSIX, 63 on Windows); past that, the result is empty.
std::string WalkLinkChain(const std::string& path, bool followLast, KPathStyle style,
                          const TLinkProbe& probe);

// Pushes the components of `path` from `begin` on, split at any of
// `separators`, so that the first one is popped first. Empty components
// ("a//b") are left out.
void PushComponents(const std::string& path, size_t begin, const char* separators,
                    std::vector<std::string>& todo);

}  // namespace korvid::platform
