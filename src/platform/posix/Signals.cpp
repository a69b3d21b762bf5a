#include "platform/Signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/OsPrimitives.h"
#include "platform/posix/PosixError.h"

namespace korvid::platform {

namespace {
// Self-pipe: the handler writes one byte and nothing ever reads it, so the read
// end stays readable for every waiter.
int gStopPipe[2] = {-1, -1};
volatile sig_atomic_t gStopSignalled = 0;  // a stop signal came already
// Hang-ups: one byte each, taken by WaitForHangup.
int gHangupPipe[2] = {-1, -1};

// The uses asked for, read by the handler.
std::atomic<bool> gStopUse{false};
// SIGPIPE is ignored for the rest of the process's life.
std::atomic<bool> gBrokenPipeIgnored{false};
std::atomic<bool> gCountUse{false};
std::atomic<bool> gTidyUse{false};
// Installation happens under this lock; the handler never takes it.
std::mutex gInstallLock;

void WriteByte(int fd) {
  if (fd < 0) return;
  int saved = errno;
  char b = 1;
  ssize_t n = ::write(fd, &b, 1);
  (void)n;  // a full pipe is readable already
  errno = saved;
}

// The one handler of SIGINT, SIGTERM and SIGHUP.
void OnSignal(int signal) {
  if (signal == SIGINT && gCountUse.load()) {
    os::CountInterrupt();
    return;
  }
  if (gStopUse.load()) {
    if (signal == SIGHUP) {
      WriteByte(gHangupPipe[1]);
      return;
    }
    if (gStopSignalled == 0) {
      gStopSignalled = 1;
      os::MarkStop();
      return;
    }
  }
  // The signal ends the process, as it would have without a handler.
  if (gTidyUse.load()) os::TidyBeforeExit();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// (Re)installs the handler for `signal`. Without `restart` a blocked call
// returns at once with EINTR (a polling loop sees Ctrl-C at once).
void Install(int signal, bool restart) {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = restart ? SA_RESTART : 0;
  ::sigaction(signal, &sa, nullptr);
}

bool Ignored(int signal) {
  struct sigaction old {};
  ::sigaction(signal, nullptr, &old);
  return old.sa_handler == SIG_IGN;
}

}  // namespace

bool BrokenPipeIgnored() {
  return gBrokenPipeIgnored.load(std::memory_order_relaxed);
}

void os::UseSignals(KSignalUse use) {
  std::lock_guard<std::mutex> guard(gInstallLock);
  switch (use) {
    case KSignalUse::Stop:
      if (gStopUse.load()) return;
      if (::pipe2(gStopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw PosixError("Cannot create stop pipe", errno);
      if (::pipe2(gHangupPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw PosixError("Cannot create hang-up pipe", errno);
      gStopUse = true;
      for (int signal : {SIGINT, SIGTERM, SIGHUP}) Install(signal, !gCountUse.load());
      // A console or peer that went away makes writes fail instead of ending
      // the server; started programs get the default action back (Process.cpp).
      ::signal(SIGPIPE, SIG_IGN);
      gBrokenPipeIgnored = true;
      return;
    case KSignalUse::CountInterrupts:
      if (gCountUse.exchange(true)) return;
      Install(SIGINT, false);
      return;
    case KSignalUse::TidyOnExit:
      if (gTidyUse.exchange(true)) return;
      for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal the shell asked to ignore stays ignored.
        if (signal == SIGINT && gCountUse.load()) continue;
        if (!gStopUse.load() && Ignored(signal)) continue;
        Install(signal, !(signal == SIGINT && gCountUse.load()));
      }
      return;
  }
}

void os::WakeStopWaiters() {
  WriteByte(gStopPipe[1]);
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
