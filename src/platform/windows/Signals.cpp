#include "platform/Signals.h"

#include <windows.h>

#include <atomic>

#include "platform/windows/WinError.h"

namespace korvid::platform {

namespace {
// Manual-reset: once set it stays signalled for every waiter.
HANDLE gStopEvent = nullptr;
// Auto-reset: a console has no hang-up of its own, so nothing sets it.
HANDLE gHangupEvent = nullptr;
std::atomic<bool> gStopFlag{false};
std::atomic<bool> gInstalled{false};

void MarkStop() {
  gStopFlag = true;
  if (gStopEvent != nullptr) ::SetEvent(gStopEvent);
}

// Ctrl-C, Ctrl-Break, a closed console window, log-off and shut-down ask
// for the stop. The first one is taken; a second one while the stop is
// under way gets the default action and ends the process at once.
BOOL WINAPI OnConsoleControl(DWORD) {
  if (gStopFlag.load()) return FALSE;
  MarkStop();
  return TRUE;
}
}  // namespace

void InstallStopHandler() {
  if (gInstalled.exchange(true)) return;
  gStopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (gStopEvent == nullptr) throw win::LastError("Cannot create stop event");
  if (gStopFlag.load()) ::SetEvent(gStopEvent);
  gHangupEvent = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (gHangupEvent == nullptr) throw win::LastError("Cannot create hang-up event");
  if (!::SetConsoleCtrlHandler(OnConsoleControl, TRUE)) {
    throw win::LastError("Cannot install console control handler");
  }
}

bool StopRequested() {
  return gStopFlag.load();
}

void RequestStop() {
  MarkStop();
}

void WaitForStopSignal() {
  while (!StopRequested()) {
    if (gStopEvent == nullptr) {
      ::Sleep(50);
      continue;
    }
    ::WaitForSingleObject(gStopEvent, INFINITE);
  }
}

bool WaitForHangup(int timeoutMs) {
  if (gHangupEvent == nullptr) return false;
  return ::WaitForSingleObject(gHangupEvent, timeoutMs < 0 ? 0 : static_cast<DWORD>(timeoutMs)) ==
         WAIT_OBJECT_0;
}

TNativeHandle StopSignalHandle() {
  return gStopEvent == nullptr ? kNoHandle : reinterpret_cast<TNativeHandle>(gStopEvent);
}

}  // namespace korvid::platform
