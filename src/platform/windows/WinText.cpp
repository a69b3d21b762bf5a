/*
 * Converts between UTF-8 and UTF-16 with the Windows code-page functions in two passes: the first
 * call measures the output, the second fills a string of exactly that length.
 */
#include "platform/windows/WinText.h"

#include <windows.h>

#include <climits>

namespace korvid::platform::win {

std::wstring Widen(std::string_view text) {
  if (text.empty()) return std::wstring();
  // A length beyond INT_MAX cannot be passed as an int, so such input yields an empty result, as
  // empty input does.
  if (text.size() > static_cast<size_t>(INT_MAX)) return std::wstring();
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view text) {
  if (text.empty()) return std::string();
  if (text.size() > static_cast<size_t>(INT_MAX)) return std::string();
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

}  // namespace korvid::platform::win
