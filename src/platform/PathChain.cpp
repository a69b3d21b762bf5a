/*
 * Checks a path text against this host's limits, and resolves link chains by running the text walk
 * with this system's link probe.
 */
#include "platform/PathChain.h"

#include "platform/LinkWalk.h"
#include "platform/OsPrimitives.h"

namespace korvid::platform {

// The checks run in order and the first fault found is returned: a NUL character, then the whole
// length, then each name's length.
std::string PathTextFault(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return "it holds a NUL character, which no path may hold";
  }
  const std::string unit = os::PathLengthUnit();
  const size_t length = os::PathTextLength(path);
  if (length > MaxPathLength()) {
    return "it is " + std::to_string(length) + " " + unit + " long, longer than the " +
           std::to_string(MaxPathLength()) + " " + unit + " a path may have";
  }
  // Each component between separators is measured on its own. An empty one, from a leading or
  // doubled separator, measures 0. A trailing separator ends the loop because begin then reaches
  // the size.
  const char* separators = NativePathStyle() == KPathStyle::Windows ? "\\/" : "/";
  size_t begin = 0;
  while (begin < path.size()) {
    size_t end = path.find_first_of(separators, begin);
    if (end == std::string::npos) end = path.size();
    const size_t name = os::PathTextLength(path.substr(begin, end - begin));
    if (name > MaxNameLength()) {
      return "a name in it is " + std::to_string(name) + " " + unit + " long, longer than the " +
             std::to_string(MaxNameLength()) + " " + unit + " a name may have";
    }
    begin = end + 1;
  }
  return std::string();
}

std::string ResolveLinkChain(const std::string& path, bool followLast) {
  return WalkLinkChain(path, followLast, NativePathStyle(), os::ProbeLink);
}

}  // namespace korvid::platform
