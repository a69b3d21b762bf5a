/*
 * Reads the terminal for the console layer. ReadConsoleChunk polls standard input together with
 * the stop handle from StopSignalHandle, when there is one, so a stop request ends a read that
 * would otherwise block. A TEchoOff object hides typed characters for its lifetime: it clears ECHO
 * on construction and restores the saved terminal settings when destroyed.
 */
#include "platform/Console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/OsPrimitives.h"
#include "platform/Signals.h"

namespace korvid::platform {

// Returns the byte count read, or 0 for end of input or a failure. It returns -1 when the caller
// should check for a stop and try again: after EINTR, a signalled stop handle, no event on stdin,
// or a read that would block.
int64_t os::ReadConsoleChunk(char* buf, size_t size) {
  struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {-1, POLLIN, 0}};
  TNativeHandle stop = StopSignalHandle();
  // poll skips an entry whose fd is -1, so without a stop handle only standard input is watched.
  if (stop != kNoHandle) fds[1].fd = static_cast<int>(stop);
  int n = ::poll(fds, 2, -1);
  if (n < 0) return errno == EINTR ? -1 : 0;
  if (fds[1].revents != 0 || fds[0].revents == 0) return -1;
  ssize_t got = ::read(STDIN_FILENO, buf, size);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return -1;
  return got < 0 ? 0 : got;
}

bool StdinIsTerminal() {
  return ::isatty(STDIN_FILENO) == 1;
}

struct TEchoOff::TState {
  struct termios saved;
};

TEchoOff::TEchoOff() {
  struct termios t;
  if (!StdinIsTerminal() || ::tcgetattr(STDIN_FILENO, &t) != 0) return;
  auto state = std::make_unique<TState>();
  state->saved = t;
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // The saved state is kept only when the change took effect, so the destructor restores nothing
  // it did not alter.
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0) state_ = std::move(state);
}

TEchoOff::~TEchoOff() {
  if (state_) ::tcsetattr(STDIN_FILENO, TCSANOW, &state_->saved);
}

}  // namespace korvid::platform
