#include "platform/NativePaths.h"

namespace korvid::platform {

EPathStyle NativePathStyle() {
  return EPathStyle::Windows;
}

char PathListSeparator() {
  return ';';
}

}  // namespace korvid::platform
