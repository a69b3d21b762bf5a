/*
 * Windows paths: Windows style, with path lists separated by semicolons.
 */
#include "platform/NativePaths.h"

namespace korvid::platform {

KPathStyle NativePathStyle() {
  return KPathStyle::Windows;
}

char PathListSeparator() {
  return ';';
}

}  // namespace korvid::platform
