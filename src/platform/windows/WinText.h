// UTF-8 inside, UTF-16 at every Windows call: the two conversions every
// Windows source of the platform layer uses.
#pragma once

#include <string>
#include <string_view>

namespace korvid::platform::win {

// UTF-8 to UTF-16. Bytes that are not UTF-8 become U+FFFD.
std::wstring Widen(std::string_view text);
// UTF-16 to UTF-8. A lone surrogate becomes U+FFFD.
std::string Narrow(std::wstring_view text);

}  // namespace korvid::platform::win
