/*
 * Reports POSIX path limits, measured in bytes, and probes one path for a symbolic link and its
 * target.
 */
#include "platform/PathChain.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/OsPrimitives.h"

namespace korvid::platform {

size_t MaxPathLength() {
  // One byte of PATH_MAX is taken by the terminating NUL.
  return PATH_MAX - 1;
}

size_t MaxNameLength() {
  return NAME_MAX;
}

size_t os::PathTextLength(const std::string& text) {
  return text.size();
}

const char* os::PathLengthUnit() {
  return "bytes";
}

KLinkProbe os::ProbeLink(const std::string& path, std::string& target) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return KLinkProbe::Missing;
  if (!S_ISLNK(st.st_mode)) return KLinkProbe::Other;
  std::vector<char> buf(PATH_MAX);
  ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
  // A target that fills the whole buffer may be cut, so target is left unassigned, yet the result
  // is still Link.
  if (n > 0 && static_cast<size_t>(n) < buf.size())
    target.assign(buf.data(), static_cast<size_t>(n));
  return KLinkProbe::Link;
}

}  // namespace korvid::platform
