/*
 * Reports POSIX conventions: Posix path style and colon-separated path lists.
 */
#include "platform/NativePaths.h"

namespace korvid::platform {

KPathStyle NativePathStyle() {
  return KPathStyle::Posix;
}

char PathListSeparator() {
  return ':';
}

}  // namespace korvid::platform
