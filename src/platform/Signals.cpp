// What the stop request and the interrupt count are on every system; the
// handler that feeds them and the wake-up of waiters are per OS
// (Signals.cpp of each system).
#include "platform/Signals.h"

#include <atomic>

#include "platform/OsPrimitives.h"

namespace korvid::platform {

namespace {
// Lock-free atomics: safe to touch from a signal handler.
std::atomic<bool> gStopFlag{false};
std::atomic<int> gInterrupts{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);
}  // namespace

void os::CountInterrupt() {
  gInterrupts.fetch_add(1);
}

bool os::TakeCountedInterrupt() {
  int n = gInterrupts.load();
  while (n > 0 && !gInterrupts.compare_exchange_weak(n, n - 1)) {
  }
  return n > 0;
}

void os::MarkStop() {
  gStopFlag = true;
  WakeStopWaiters();
}

void InstallStopHandler() {
  os::UseSignals(os::KSignalUse::Stop);
}

bool StopRequested() {
  return gStopFlag.load();
}

void RequestStop() {
  os::MarkStop();
}

}  // namespace korvid::platform
