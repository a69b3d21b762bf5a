#include "platform/Bitness.h"

namespace korvid::platform {

// A POSIX build runs as what it was compiled for.
bool IsWow64() noexcept {
  return false;
}

}  // namespace korvid::platform
