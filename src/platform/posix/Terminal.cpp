/*
 * Answers questions about the standard streams on POSIX: whether one is a terminal, which
 * descriptor it uses, and the window size seen through standard error. It also reads standard
 * input, retrying after EINTR.
 */
#include "platform/Terminal.h"
#include "platform/posix/PosixError.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/Error.h"

namespace korvid::platform {

namespace {
int Fd(KStdStream stream) {
  switch (stream) {
    case KStdStream::In:
      return STDIN_FILENO;
    case KStdStream::Out:
      return STDOUT_FILENO;
    case KStdStream::Err:
      return STDERR_FILENO;
  }
  return -1;
}
}  // namespace

bool IsTerminal(KStdStream stream) {
  return ::isatty(Fd(stream)) == 1;
}

TNativeHandle StandardHandle(KStdStream stream) {
  return Fd(stream);
}

// The size is taken from standard error. The fallback is 80 columns by 24 rows when the call fails
// or reports zero.
int TerminalWidth() {
  struct winsize ws {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

int TerminalHeight() {
  struct winsize ws {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) return ws.ws_row;
  return 24;
}

// Gives false for a time-out and for a poll error alike.
bool WaitStdinReadable(int timeoutMs) {
  struct pollfd p {
    STDIN_FILENO, POLLIN, 0
  };
  int r = ::poll(&p, 1, timeoutMs);
  return r > 0;
}

int64_t ReadStdin(void* buf, int64_t count) {
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buf, static_cast<size_t>(count));
    if (n >= 0) return n;
    if (errno != EINTR) throw PosixError("Cannot read standard input", errno);
  }
}

}  // namespace korvid::platform
