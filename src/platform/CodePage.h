// The system's single-byte ("ANSI") code page, in which pass files, the
// translation library's texts and the output of programs that do not write
// UTF-8 come, and conversions through the code pages the system knows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvid::platform {

// Windows-1252, the code page POSIX builds take for such texts.
inline constexpr unsigned kWindows1252 = 1252;

// The ANSI code page of the system: GetACP() on Windows, kWindows1252 on
// POSIX.
unsigned AnsiCodePage();

// `bytes` in code page `codePage` as UTF-8, or nullopt when the system has
// no conversion for that code page (POSIX has none: its only single-byte
// code page is Windows-1252, which the text codec converts itself).
std::optional<std::string> CodePageToUtf8(unsigned codePage, std::string_view bytes);
// `text` (UTF-8) in code page `codePage`, a character it cannot represent as
// '?'; nullopt as above.
std::optional<std::string> Utf8ToCodePage(unsigned codePage, std::string_view text);

}  // namespace korvid::platform
