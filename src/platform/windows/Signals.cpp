#include "platform/Signals.h"

#include <windows.h>

#include <atomic>
#include <mutex>

#include "platform/OsPrimitives.h"
#include "platform/windows/WinError.h"

namespace korvid::platform {

namespace {
// Manual-reset: once set it stays signalled for every waiter.
HANDLE gStopEvent = nullptr;
// Auto-reset: a console has no hang-up of its own, so nothing sets it.
HANDLE gHangupEvent = nullptr;
std::atomic<bool> gStopSignalled{false};  // a stop event came already

// The uses asked for, read by the handler.
std::atomic<bool> gStopUse{false};
std::atomic<bool> gCountUse{false};
std::atomic<bool> gTidyUse{false};
std::atomic<bool> gInstalled{false};
std::mutex gInstallLock;

// The one console control handler: Ctrl-C, Ctrl-Break, a closed console
// window, log-off and shut-down. It runs on a thread of its own. The answer
// FALSE hands the event on, so the process ends as it would have.
BOOL WINAPI OnConsoleControl(DWORD type) {
  const bool interrupt = type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT;
  if (interrupt && gCountUse.load()) {
    os::CountInterrupt();
    return TRUE;
  }
  if (gStopUse.load() && !gStopSignalled.exchange(true)) {
    os::MarkStop();
    return TRUE;
  }
  if (gTidyUse.load()) os::TidyBeforeExit();
  return FALSE;
}

// False (with the system's error) when the handler cannot be installed.
bool InstallOnce() {
  if (gInstalled.load()) return true;
  if (!::SetConsoleCtrlHandler(OnConsoleControl, TRUE)) return false;
  gInstalled = true;
  return true;
}
}  // namespace

void os::UseSignals(KSignalUse use) {
  std::lock_guard<std::mutex> guard(gInstallLock);
  switch (use) {
    case KSignalUse::Stop:
      if (gStopUse.load()) return;
      gStopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
      if (gStopEvent == nullptr) throw win::LastError("Cannot create stop event");
      if (StopRequested()) ::SetEvent(gStopEvent);
      gHangupEvent = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
      if (gHangupEvent == nullptr) throw win::LastError("Cannot create hang-up event");
      if (!InstallOnce()) throw win::LastError("Cannot install console control handler");
      gStopUse = true;
      return;
    case KSignalUse::CountInterrupts:
      gCountUse = InstallOnce();
      return;
    case KSignalUse::TidyOnExit:
      gTidyUse = InstallOnce();
      return;
  }
}

void os::WakeStopWaiters() {
  if (gStopEvent != nullptr) ::SetEvent(gStopEvent);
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
