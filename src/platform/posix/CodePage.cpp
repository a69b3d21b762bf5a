/*
 * Reports Windows-1252 as the ANSI code page and answers every conversion between code pages and
 * UTF-8 with nullopt, meaning no conversion is available.
 */
#include "platform/CodePage.h"

namespace korvid::platform {

unsigned AnsiCodePage() {
  return kWindows1252;
}

std::optional<std::string> CodePageToUtf8(unsigned, std::string_view) {
  return std::nullopt;
}

std::optional<std::string> Utf8ToCodePage(unsigned, std::string_view) {
  return std::nullopt;
}

}  // namespace korvid::platform
