/*
 * Lists a directory while treating a missing path or a non-directory as empty, and splits a
 * nanosecond time into the seconds and nanoseconds SetFileMTime takes.
 */
#include "platform/Files.h"

namespace korvid::platform {

std::vector<TDirEntry> ListDirectoryIfExists(const std::string& dir) {
  try {
    return ListDirectory(dir);
  } catch (const EOSError& e) {
    if (e.Kind() == KOSErrorKind::NotFound || e.Kind() == KOSErrorKind::NotADirectory) return {};
    throw;
  }
}

void SetFileMTimeNs(const std::string& path, int64_t mtimeNs) {
  int64_t sec = mtimeNs / 1000000000;
  int64_t ns = mtimeNs % 1000000000;
  // Division truncates toward zero, so -1 ns first gives sec 0 and ns -1; this borrow turns it
  // into sec -1 and ns 999999999.
  if (ns < 0) {
    ns += 1000000000;
    sec -= 1;
  }
  SetFileMTime(path, sec, static_cast<int32_t>(ns));
}

}  // namespace korvid::platform
