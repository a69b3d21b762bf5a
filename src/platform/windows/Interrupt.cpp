#include "platform/Interrupt.h"

#include <windows.h>

#include <atomic>
#include <cstring>

#include "platform/windows/WinFiles.h"

namespace korvid::platform {

namespace {
// Read by the console control handler, which runs on a thread of its own:
// only lock-free atomics and a fixed buffer.
wchar_t gTempPath[32768];
std::atomic<bool> gHaveTemp{false};
std::atomic<bool> gLineShown{false};
std::atomic<bool> gHandlerInstalled{false};

// Ctrl+C, Ctrl+Break, the console window closed, log-off and shut-down. The
// answer FALSE hands the event on, so the process still ends as it would
// have.
BOOL WINAPI OnInterrupt(DWORD /*event*/) {
  if (gHaveTemp.load()) ::DeleteFileW(gTempPath);
  if (gLineShown.load()) {
    static const char erase[] = "\r\x1b[K";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), erase, sizeof erase - 1, &written, nullptr);
  }
  return FALSE;
}

void InstallInterruptHandler() {
  if (gHandlerInstalled.exchange(true)) return;
  ::SetConsoleCtrlHandler(OnInterrupt, TRUE);
}
}  // namespace

void RemoveOnInterrupt(const std::string& tempPath) {
  gHaveTemp = false;
  if (tempPath.empty()) return;
  const std::wstring wide = win::WidePath(tempPath);
  if (wide.size() >= sizeof gTempPath / sizeof gTempPath[0]) return;
  InstallInterruptHandler();
  std::memcpy(gTempPath, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
  gHaveTemp = true;
}

void SetProgressLineShown(bool shown) {
  if (shown) InstallInterruptHandler();
  gLineShown = shown;
}

}  // namespace korvid::platform
