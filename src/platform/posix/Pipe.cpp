/*
 * Wraps pipe descriptors: it creates close-on-exec pipes, polls one or several handles for
 * readability or writability, and reads and writes with EINTR retried. Writes run under
 * TNoBrokenPipeSignal, so a closed reader shows up as a PosixError with EPIPE rather than as a
 * SIGPIPE. The wait functions skip negative handles and treat a negative timeout as no wait.
 */
#include "platform/Pipe.h"
#include "platform/posix/PosixError.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace korvid::platform {

TPipeEnds CreatePipe() {
  int fds[2];
  // pipe2 sets close-on-exec as the pipe is created, so a child started at the same time cannot
  // inherit either end.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw PosixError("Cannot create pipe", errno);
  TPipeEnds ends;
  ends.Read.Reset(fds[0]);
  ends.Write.Reset(fds[1]);
  return ends;
}

void CloseHandle(TNativeHandle& handle) {
  if (handle >= 0) ::close(static_cast<int>(handle));  // never retried: the fd is gone
  handle = kNoHandle;
}

int64_t BytesAvailable(TNativeHandle handle) {
  if (handle < 0) return -1;
  int count = 0;
  // FIONREAD gives the number of unread bytes; -1 reports a missing handle or a failed query.
  if (::ioctl(static_cast<int>(handle), FIONREAD, &count) != 0) return -1;
  return count;
}

bool WaitReadable(TNativeHandle handle, int timeoutMs) {
  if (handle < 0) return false;
  pollfd p{static_cast<int>(handle), POLLIN, 0};
  int r = ::poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
  // POLLHUP and POLLERR count as readable, so the caller's read meets end of file or the error
  // instead of waiting.
  return r > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

bool WaitAnyReadable(const std::vector<TNativeHandle>& handles, int timeoutMs) {
  std::vector<pollfd> polls;
  for (TNativeHandle h : handles) {
    if (h >= 0) polls.push_back(pollfd{static_cast<int>(h), POLLIN, 0});
  }
  if (polls.empty()) {
    // With nothing to watch, a positive timeout is still slept through, so the call takes the time
    // it was given.
    if (timeoutMs > 0) ::poll(nullptr, 0, timeoutMs);
    return false;
  }
  int r = ::poll(polls.data(), polls.size(), timeoutMs < 0 ? 0 : timeoutMs);
  // Reports only that some handle has an event; the caller must check each one.
  return r > 0;
}

bool WaitAnyReadableFor(const std::vector<TNativeHandle>& handles,
                        std::chrono::microseconds timeout) {
  std::vector<pollfd> polls;
  for (TNativeHandle h : handles) {
    if (h >= 0) polls.push_back(pollfd{static_cast<int>(h), POLLIN, 0});
  }
  const int64_t us = std::max<int64_t>(timeout.count(), 0);
  // Microseconds become a timespec, so 1500000 us gives 1 s and 500000000 ns. ppoll keeps
  // sub-millisecond waits that poll's millisecond argument cannot express.
  const timespec wait{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
  // With no handles, ppoll just sleeps for the timeout.
  return ::ppoll(polls.empty() ? nullptr : polls.data(), polls.size(), &wait, nullptr) > 0;
}

int64_t ReadHandle(TNativeHandle handle, void* buf, int64_t count) {
  for (;;) {
    ssize_t n = ::read(static_cast<int>(handle), buf, static_cast<size_t>(count));
    if (n >= 0) return n;
    if (errno != EINTR) throw PosixError("Cannot read pipe", errno);
  }
}

namespace {

// Keeps SIGPIPE from the calling thread while a write is under way and
// swallows one that the write raised, so a vanished reader is an EPIPE error
// and never ends the server.
class TNoBrokenPipeSignal {
 public:
  // When BrokenPipeIgnored() is true, the guard does nothing.
  TNoBrokenPipeSignal() : needed_(!BrokenPipeIgnored()) {
    if (!needed_) return;
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // A SIGPIPE that was pending before the write is noted, so the destructor does not consume it.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    // Blocks SIGPIPE for this thread only; a SIGPIPE the write raises then stays pending instead
    // of acting.
    pthread_sigmask(SIG_BLOCK, &block, &old_);
  }
  ~TNoBrokenPipeSignal() {
    if (!needed_) return;
    if (raised_ && !was_pending_) {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGPIPE);
      timespec zero{0, 0};
      // Takes the pending SIGPIPE the write raised, using a zero timeout so it never waits. The
      // old mask is then restored with nothing left to deliver.
      while (sigtimedwait(&set, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  void Raised() { raised_ = true; }

 private:
  const bool needed_;
  sigset_t old_;
  bool was_pending_ = false;
  bool raised_ = false;
};

}  // namespace

void WriteHandle(TNativeHandle handle, const void* buf, int64_t count) {
  const char* p = static_cast<const char*>(buf);
  TNoBrokenPipeSignal guard;
  while (count > 0) {
    ssize_t n = ::write(static_cast<int>(handle), p, static_cast<size_t>(count));
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      // EPIPE means the write raised SIGPIPE, which the guard takes before unblocking.
      if (e == EPIPE) guard.Raised();
      throw PosixError("Cannot write pipe", e);
    }
    p += n;
    count -= n;
  }
}

bool WaitWritable(TNativeHandle handle, int timeoutMs) {
  if (handle < 0) return false;
  pollfd p{static_cast<int>(handle), POLLOUT, 0};
  int r = ::poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
  return r > 0 && (p.revents & (POLLOUT | POLLHUP | POLLERR)) != 0;
}

int64_t WriteHandleSome(TNativeHandle handle, const void* buf, int64_t count) {
  if (count <= 0) return 0;
  // Room for PIPE_BUF bytes is what POLLOUT promises: a write of at most
  // that much does not block, also on a blocking descriptor.
  if (!WaitWritable(handle, 0)) return 0;
  // At most PIPE_BUF bytes are written: asking for 100000 on Linux, where PIPE_BUF is 4096, writes
  // at most 4096.
  size_t n = count < static_cast<int64_t>(PIPE_BUF) ? static_cast<size_t>(count) : PIPE_BUF;
  TNoBrokenPipeSignal guard;
  for (;;) {
    ssize_t done = ::write(static_cast<int>(handle), buf, n);
    if (done >= 0) return done;
    if (errno == EINTR) continue;
    // EAGAIN on a non-blocking descriptor means there is no room; 0 tells the caller to try later.
    if (errno == EAGAIN) return 0;
    int e = errno;
    if (e == EPIPE) guard.Raised();
    throw PosixError("Cannot write pipe", e);
  }
}

TNativeHandle OpenFifoForWrite(const std::string& path, KOSErrorKind* why) {
  int fd;
  do {
    // Non-blocking, so the open does not wait for a reader. With no reader the open fails with
    // ENXIO and kNoHandle is returned.
    fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  // why is filled only on failure, and only when the caller passes it.
  if (why != nullptr && fd < 0) *why = KindOfErrno(errno);
  return fd < 0 ? kNoHandle : fd;
}

}  // namespace korvid::platform
