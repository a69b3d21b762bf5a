// Whether this process is a 32-bit program on a 64-bit system.
#pragma once

namespace korvid::platform {

// True when this 32-bit process runs on 64-bit Windows (WOW64); false
// everywhere else and whenever the system cannot tell. Never throws.
bool IsWow64() noexcept;

}  // namespace korvid::platform
