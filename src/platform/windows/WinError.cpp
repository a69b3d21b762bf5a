/*
 * Turns Windows error codes into EOSError values. SystemErrorText asks FormatMessageW for the
 * system's message, and KindOfError maps the code to a portable kind. WinError joins both with the
 * caller's context and the numeric code. LastError applies this to GetLastError, so it has to run
 * before another system call can overwrite that value.
 */
#include "platform/windows/WinError.h"

#include <windows.h>

#include "platform/windows/WinText.h"

namespace korvid::platform::win {

std::string SystemErrorText(uint32_t code) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // n counts the characters the system wrote into the buffer it allocated, which is released with
  // LocalFree.
  std::wstring text = n != 0 && buffer != nullptr ? std::wstring(buffer, n) : std::wstring();
  if (buffer != nullptr) ::LocalFree(buffer);
  // Strips trailing CR, LF, spaces and periods, so "Access is denied.\r\n" becomes "Access is
  // denied" and more text can follow it.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                           text.back() == L'.')) {
    text.pop_back();
  }
  // A code the system has no message for gives "System error " followed by its number.
  if (text.empty()) return "System error " + std::to_string(code);
  return Narrow(text);
}

KOSErrorKind KindOfError(uint32_t code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return KOSErrorKind::NotFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return KOSErrorKind::Exists;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return KOSErrorKind::SharingConflict;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return KOSErrorKind::AccessDenied;
    case ERROR_DIRECTORY:
      return KOSErrorKind::NotADirectory;
    default:
      // Every code not listed above falls to Other.
      return KOSErrorKind::Other;
  }
}

EOSError WinError(const std::string& context, uint32_t code) {
  return EOSError(context, KindOfError(code), SystemErrorText(code), static_cast<int>(code));
}

EOSError LastError(const std::string& context) {
  return WinError(context, ::GetLastError());
}

}  // namespace korvid::platform::win
