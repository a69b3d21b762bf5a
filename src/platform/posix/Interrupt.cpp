#include "platform/Interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace korvid::platform {

namespace {
// Read by the signal handler: only lock-free atomics and a fixed buffer.
char gTempPath[4096];
std::atomic<bool> gHaveTemp{false};
std::atomic<bool> gLineShown{false};
std::atomic<bool> gHandlersInstalled{false};

void OnInterrupt(int signal) {
  if (gHaveTemp.load()) ::unlink(gTempPath);
  if (gLineShown.load()) {
    static const char erase[] = "\r\x1b[K";
    ssize_t ignored = ::write(STDERR_FILENO, erase, sizeof erase - 1);
    (void)ignored;
  }
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void InstallInterruptHandlers() {
  if (gHandlersInstalled.exchange(true)) return;
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    ::sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;  // left ignored, as the shell asked
    ::sigaction(sig, &sa, nullptr);
  }
}
}  // namespace

void RemoveOnInterrupt(const std::string& tempPath) {
  gHaveTemp = false;
  if (tempPath.empty() || tempPath.size() >= sizeof gTempPath) return;
  InstallInterruptHandlers();
  std::memcpy(gTempPath, tempPath.c_str(), tempPath.size() + 1);
  gHaveTemp = true;
}

void SetProgressLineShown(bool shown) {
  if (shown) InstallInterruptHandlers();
  gLineShown = shown;
}

}  // namespace korvid::platform
