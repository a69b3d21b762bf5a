/*
 * Converts between a Windows code page and UTF-8, going through UTF-16. Empty input gives an empty
 * string without the code page being checked. An unknown code page, input longer than INT_MAX or a
 * failed conversion gives nullopt.
 */
#include "platform/CodePage.h"

#include <windows.h>

#include <climits>

#include "platform/windows/WinText.h"

namespace korvid::platform {

unsigned AnsiCodePage() {
  return GetACP();
}

std::optional<std::string> CodePageToUtf8(unsigned codePage, std::string_view bytes) {
  if (bytes.empty()) return std::string();
  // The API takes an int length, hence the INT_MAX bound.
  if (bytes.size() > static_cast<size_t>(INT_MAX) || !IsValidCodePage(codePage)) {
    return std::nullopt;
  }
  const int size = static_cast<int>(bytes.size());
  // The first call, with no output buffer, counts the UTF-16 units; the second fills the buffer.
  const int units = MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
  if (units <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(codePage, 0, bytes.data(), size, wide.data(), units);
  return win::Narrow(wide);
}

std::optional<std::string> Utf8ToCodePage(unsigned codePage, std::string_view text) {
  if (text.empty()) return std::string();
  const std::wstring wide = win::Widen(text);
  if (wide.size() > static_cast<size_t>(INT_MAX) || !IsValidCodePage(codePage)) {
    return std::nullopt;
  }
  const int units = static_cast<int>(wide.size());
  // No best fit: a character the code page lacks becomes '?', not a look-alike.
  const int size = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(), units, nullptr,
                                       0, "?", nullptr);
  if (size <= 0) return std::nullopt;
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(), units, bytes.data(), size, "?",
                      nullptr);
  return bytes;
}

}  // namespace korvid::platform
