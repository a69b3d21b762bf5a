/*
 * Answers terminal questions for the process's standard streams through the Windows console API.
 * Each KStdStream maps to its standard handle, which is checked for being an interactive console,
 * and the visible window of the error stream's console gives the size. Stdin reads go through the
 * win stdin helpers, and ReadStdin waits on them before it takes any data.
 */
#include "platform/Terminal.h"

#include <windows.h>

#include "platform/windows/WinError.h"
#include "platform/windows/WinStdin.h"
#include "platform/windows/WinText.h"

namespace korvid::platform {

namespace {
DWORD StdId(KStdStream stream) {
  switch (stream) {
    case KStdStream::In:
      return STD_INPUT_HANDLE;
    case KStdStream::Out:
      return STD_OUTPUT_HANDLE;
    case KStdStream::Err:
      return STD_ERROR_HANDLE;
  }
  // Reached only for a value outside the three enumerators, which falls back to stdin.
  return STD_INPUT_HANDLE;
}
}  // namespace

bool IsTerminal(KStdStream stream) {
  HANDLE h = ::GetStdHandle(StdId(stream));
  DWORD mode = 0;
  // A redirected file or pipe fails the FILE_TYPE_CHAR test, and a character device such as NUL
  // passes it but fails GetConsoleMode, so both tests are needed.
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetFileType(h) == FILE_TYPE_CHAR &&
         ::GetConsoleMode(h, &mode);
}

TNativeHandle StandardHandle(KStdStream stream) {
  HANDLE h = ::GetStdHandle(StdId(stream));
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return kNoHandle;
  return reinterpret_cast<TNativeHandle>(h);
}

int TerminalWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) {
    // Uses the visible window, not the whole buffer: Left 0 and Right 119 give 120 columns. A
    // stderr with no console falls back to 80.
    int width = info.srWindow.Right - info.srWindow.Left + 1;
    if (width > 0) return width;
  }
  return 80;
}

int TerminalHeight() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) {
    int height = info.srWindow.Bottom - info.srWindow.Top + 1;
    if (height > 0) return height;
  }
  return 24;
}

bool WaitStdinReadable(int timeoutMs) {
  return win::WaitStdinData(timeoutMs);
}

int64_t ReadStdin(void* buf, int64_t count) {
  if (count <= 0) return 0;
  // Repeats the wait until it reports data, then reads into buf.
  while (!win::WaitStdinData(-1)) {
  }
  return win::TakeStdinData(buf, count);
}

}  // namespace korvid::platform
