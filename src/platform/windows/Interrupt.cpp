#include "platform/Interrupt.h"

#include <windows.h>

#include <atomic>
#include <cstring>

#include "platform/OsPrimitives.h"
#include "platform/windows/WinFiles.h"

namespace korvid::platform {

namespace {
// Read by the console control handler, which runs on a thread of its own:
// only lock-free atomics and a fixed buffer.
wchar_t gTempPath[32768];
std::atomic<bool> gHaveTemp{false};
std::atomic<bool> gLineShown{false};
}  // namespace

void os::TidyBeforeExit() {
  if (gHaveTemp.load()) ::DeleteFileW(gTempPath);
  if (gLineShown.load()) {
    static const char erase[] = "\r\x1b[K";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), erase, sizeof erase - 1, &written, nullptr);
  }
}

void RemoveOnInterrupt(const std::string& tempPath) {
  gHaveTemp = false;
  if (tempPath.empty()) return;
  const std::wstring wide = win::WidePath(tempPath);
  if (wide.size() >= sizeof gTempPath / sizeof gTempPath[0]) return;
  os::UseSignals(os::KSignalUse::TidyOnExit);
  std::memcpy(gTempPath, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
  gHaveTemp = true;
}

void SetProgressLineShown(bool shown) {
  if (shown) os::UseSignals(os::KSignalUse::TidyOnExit);
  gLineShown = shown;
}

}  // namespace korvid::platform
