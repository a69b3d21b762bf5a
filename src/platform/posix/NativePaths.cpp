#include "platform/NativePaths.h"

namespace korvid::platform {

EPathStyle NativePathStyle() {
  return EPathStyle::Posix;
}

char PathListSeparator() {
  return ':';
}

}  // namespace korvid::platform
