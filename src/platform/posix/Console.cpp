#include "platform/Console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Signals.h"

namespace korvid::platform {

namespace {
std::string gPending;  // bytes read past the last returned line
bool gInputEnded = false;

// Moves the first line out of gPending; false when it holds no line end yet.
bool TakeLine(std::string& line) {
  auto nl = gPending.find('\n');
  if (nl == std::string::npos) return false;
  line.assign(gPending, 0, nl);
  gPending.erase(0, nl + 1);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}
}  // namespace

TInputResult ReadInputLine(std::string& line) {
  line.clear();
  for (;;) {
    if (StopRequested()) return TInputResult::StopRequested;
    if (TakeLine(line)) return TInputResult::Line;
    if (gInputEnded) {
      if (gPending.empty()) return TInputResult::EndOfInput;
      line.swap(gPending);
      gPending.clear();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return TInputResult::Line;
    }
    struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {-1, POLLIN, 0}};
    TNativeHandle stop = StopSignalHandle();
    if (stop != kNoHandle) fds[1].fd = static_cast<int>(stop);
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      gInputEnded = true;
      continue;
    }
    if (fds[1].revents != 0) return TInputResult::StopRequested;
    if (fds[0].revents == 0) continue;
    char buf[4096];
    ssize_t got = ::read(STDIN_FILENO, buf, sizeof buf);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {
      gInputEnded = true;
      continue;
    }
    gPending.append(buf, static_cast<size_t>(got));
  }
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
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0) state_ = std::move(state);
}

TEchoOff::~TEchoOff() {
  if (state_) ::tcsetattr(STDIN_FILENO, TCSANOW, &state_->saved);
}

}  // namespace korvid::platform
