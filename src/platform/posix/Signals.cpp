#include "platform/Signals.h"
#include "platform/posix/PosixError.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace korvid::platform {

namespace {
// Self-pipe: the handler writes one byte and nothing ever reads it, so the read
// end stays readable for every waiter.
int gStopPipe[2] = {-1, -1};
volatile sig_atomic_t gStopFlag = 0;
std::atomic<bool> gInstalled{false};
// Hang-ups: one byte each, taken by WaitForHangup.
int gHangupPipe[2] = {-1, -1};

void MarkStop() {
  gStopFlag = 1;
  if (gStopPipe[1] >= 0) {
    int saved = errno;
    char b = 1;
    ssize_t n = ::write(gStopPipe[1], &b, 1);
    (void)n;  // a full pipe is readable already
    errno = saved;
  }
}

void OnStopSignal(int) {
  MarkStop();
}

void OnHangupSignal(int) {
  if (gHangupPipe[1] >= 0) {
    int saved = errno;
    char b = 1;
    ssize_t n = ::write(gHangupPipe[1], &b, 1);
    (void)n;  // a full pipe already holds a pending hang-up
    errno = saved;
  }
}
}  // namespace

void InstallStopHandler() {
  if (gInstalled.exchange(true)) return;
  if (::pipe2(gStopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    throw PosixError("Cannot create stop pipe", errno);
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND | SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  if (::pipe2(gHangupPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    throw PosixError("Cannot create hang-up pipe", errno);
  struct sigaction hup {};
  hup.sa_handler = OnHangupSignal;
  sigemptyset(&hup.sa_mask);
  hup.sa_flags = SA_RESTART;
  ::sigaction(SIGHUP, &hup, nullptr);
  // A console or peer that went away makes writes fail instead of ending the
  // server; started programs get the default action back (Process.cpp).
  ::signal(SIGPIPE, SIG_IGN);
}

bool StopRequested() {
  return gStopFlag != 0;
}

void RequestStop() {
  MarkStop();
}

void WaitForStopSignal() {
  while (!StopRequested()) {
    if (gStopPipe[0] < 0) {
      ::pause();
      continue;
    }
    struct pollfd p {
      gStopPipe[0], POLLIN, 0
    };
    ::poll(&p, 1, -1);
  }
}

bool WaitForHangup(int timeoutMs) {
  if (gHangupPipe[0] < 0) return false;
  struct pollfd p {
    gHangupPipe[0], POLLIN, 0
  };
  int r = ::poll(&p, 1, timeoutMs);
  if (r <= 0) return false;
  char buf[64];
  bool got = false;
  while (::read(gHangupPipe[0], buf, sizeof buf) > 0) got = true;
  return got;
}

TNativeHandle StopSignalHandle() {
  return gStopPipe[0] < 0 ? kNoHandle : gStopPipe[0];
}

}  // namespace korvid::platform
