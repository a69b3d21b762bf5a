/*
 * Records what to tidy if the process is interrupted: a temp file to delete and whether a progress
 * line is on screen. Registering either turns on signal handling through UseSignals.
 * TidyBeforeExit then unlinks the file and moves the cursor to the line start to erase the line.
 */
#include "platform/Interrupt.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/OsPrimitives.h"

namespace korvid::platform {

namespace {
// Read by the signal handler: only lock-free atomics and a fixed buffer.
char gTempPath[4096];
std::atomic<bool> gHaveTemp{false};
std::atomic<bool> gLineShown{false};
}  // namespace

void os::TidyBeforeExit() {
  if (gHaveTemp.load()) ::unlink(gTempPath);
  if (gLineShown.load()) {
    static const char erase[] = "\r\x1b[K";
    ssize_t ignored = ::write(STDERR_FILENO, erase, sizeof erase - 1);
    (void)ignored;
  }
}

void RemoveOnInterrupt(const std::string& tempPath) {
  // The flag is cleared first, so a handler running during the copy never reads a half-written
  // path. A path that does not fit with its NUL is not registered, and any earlier one is dropped.
  gHaveTemp = false;
  if (tempPath.empty() || tempPath.size() >= sizeof gTempPath) return;
  os::UseSignals(os::KSignalUse::TidyOnExit);
  std::memcpy(gTempPath, tempPath.c_str(), tempPath.size() + 1);
  gHaveTemp = true;
}

void SetProgressLineShown(bool shown) {
  if (shown) os::UseSignals(os::KSignalUse::TidyOnExit);
  gLineShown = shown;
}

}  // namespace korvid::platform
