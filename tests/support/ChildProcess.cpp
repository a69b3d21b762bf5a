#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace korvid::test {

namespace {
using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// The argument vector is built before fork: the child only calls
// async-signal-safe functions.
std::vector<char*> ArgVector(const TChildProcess::TOptions& options) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(options.Program.c_str()));
  for (const auto& a : options.Args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

[[noreturn]] void ExecChild(const TChildProcess::TOptions& options, std::vector<char*>& argv) {
  if (!options.WorkDir.empty() && ::chdir(options.WorkDir.c_str()) != 0) ::_exit(126);
  ::execv(options.Program.c_str(), argv.data());
  ::_exit(127);
}
}  // namespace

TChildProcess::TChildProcess(const TOptions& options) : terminal_(options.Terminal) {
  std::vector<char*> argv = ArgVector(options);
  if (options.Terminal) {
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
    if (pid == 0) ExecChild(options, argv);
    pid_ = pid;
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    input_ = output_ = master;
    return;
  }
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ExecChild(options, argv);
  }
  pid_ = pid;
  ::close(in[0]);
  ::close(out[1]);
  input_ = in[1];
  output_ = out[0];
}

TChildProcess::~TChildProcess() {
  if (Running()) {
    ::kill(pid_, SIGKILL);
    WaitExit(30000);
  }
  if (input_ >= 0 && input_ != output_) ::close(input_);
  if (output_ >= 0) ::close(output_);
}

void TChildProcess::Write(const std::string& text) {
  std::size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::write(input_, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(std::string("write to child: ") + std::strerror(errno));
    off += static_cast<std::size_t>(n);
  }
}

void TChildProcess::CloseInput() {
  if (input_ >= 0 && input_ != output_) {
    ::close(input_);
    input_ = -1;
  }
}

bool TChildProcess::Pump(int timeoutMs) {
  if (outputEnded_) return false;
  struct pollfd p {
    output_, POLLIN, 0
  };
  int n = ::poll(&p, 1, timeoutMs);
  if (n <= 0) return true;
  char buf[4096];
  ssize_t got = ::read(output_, buf, sizeof buf);
  if (got < 0 && errno == EINTR) return true;
  if (got <= 0) {  // end of output; a terminal reports EIO once the child is gone
    outputEnded_ = true;
    return false;
  }
  buffer_.append(buf, static_cast<std::size_t>(got));
  return true;
}

bool TChildProcess::WaitFor(const std::string& text, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    std::size_t at = buffer_.find(text, cursor_);
    if (at != std::string::npos) {
      cursor_ = at + text.size();
      return true;
    }
    int left = RemainingMs(deadline);
    if (left == 0 || !Pump(left)) return buffer_.find(text, cursor_) != std::string::npos;
  }
}

const std::string& TChildProcess::Output() {
  while (Pump(0) && !outputEnded_) {
    struct pollfd p {
      output_, POLLIN, 0
    };
    if (::poll(&p, 1, 0) <= 0) break;
  }
  return buffer_;
}

std::string TChildProcess::Unmatched() {
  return Output().substr(cursor_);
}

void TChildProcess::Signal(int signal) {
  if (Running()) ::kill(pid_, signal);
}

std::optional<int> TChildProcess::WaitExit(int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!exitCode_) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (r < 0 && errno != EINTR) break;
    if (RemainingMs(deadline) == 0) break;
    // Keep draining so a child blocked on a full output pipe can finish.
    Pump(std::min(20, RemainingMs(deadline)));
    if (outputEnded_) ::poll(nullptr, 0, std::min(20, RemainingMs(deadline)));
  }
  return exitCode_;
}

bool TChildProcess::Running() {
  if (exitCode_) return false;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return r == 0;
}

}  // namespace korvid::test
