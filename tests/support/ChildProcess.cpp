#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace korvid::test {

namespace {
using Clock = std::chrono::steady_clock;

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
  ::signal(SIGPIPE, SIG_DFL);  // ignored in the tests, not in what they start
  if (!options.WorkDir.empty() && ::chdir(options.WorkDir.c_str()) != 0) ::_exit(126);
  ::execv(options.Program.c_str(), argv.data());
  ::_exit(127);
}

int ExitCode(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
}  // namespace

char ProcessState(int64_t id) {
  std::ifstream in("/proc/" + std::to_string(id) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  // "pid (name) S ...": the name may hold blanks and parentheses.
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : 0;
}

TChildProcess::TChildProcess(const TOptions& options) : terminal_(options.Terminal) {
  // A child that stops reading must fail the write, not end the test binary.
  static const bool kIgnorePipe = (::signal(SIGPIPE, SIG_IGN), true);
  (void)kIgnorePipe;
  std::vector<char*> argv = ArgVector(options);
  if (options.Terminal) {
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
    if (pid == 0) ExecChild(options, argv);
    pid_ = pid;
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    input_ = output_ = master;
  } else {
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
  reader_ = std::thread([this] { ReadOutput(); });
}

TChildProcess::~TChildProcess() {
  if (Running()) {
    ::kill(pid_, SIGKILL);
    WaitExit(30000);
  }
  {
    std::lock_guard<std::mutex> g(lock_);
    stopReading_ = true;  // a grandchild may still hold the output open
  }
  reader_.join();
  if (input_ >= 0 && input_ != output_) ::close(input_);
  ::close(output_);
}

void TChildProcess::ReadOutput() {
  char buf[4096];
  for (;;) {
    {
      std::lock_guard<std::mutex> g(lock_);
      if (stopReading_) break;
    }
    pollfd p{output_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t got = ::read(output_, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    std::lock_guard<std::mutex> g(lock_);
    if (got <= 0) break;  // end of output; a terminal reports EIO once the child is gone
    buffer_.append(buf, static_cast<size_t>(got));
    grew_.notify_all();
  }
  std::lock_guard<std::mutex> g(lock_);
  outputEnded_ = true;
  grew_.notify_all();
}

void TChildProcess::Write(const std::string& text) {
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::write(input_, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(std::string("write to child: ") + std::strerror(errno));
    off += static_cast<size_t>(n);
  }
}

void TChildProcess::CloseInput() {
  if (input_ >= 0 && input_ != output_) {
    ::close(input_);
    input_ = -1;
  }
}

size_t TChildProcess::WaitForAt(const std::string& text, size_t from, int timeoutMs) const {
  std::unique_lock<std::mutex> g(lock_);
  size_t at = std::string::npos;
  grew_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
    at = from <= buffer_.size() ? buffer_.find(text, from) : std::string::npos;
    return at != std::string::npos || outputEnded_;
  });
  return at;
}

bool TChildProcess::WaitFor(const std::string& text, int timeoutMs) {
  const size_t at = WaitForAt(text, cursor_, timeoutMs);
  if (at == std::string::npos) return false;
  cursor_ = at + text.size();
  return true;
}

std::string TChildProcess::Output() const {
  std::lock_guard<std::mutex> g(lock_);
  return buffer_;
}

size_t TChildProcess::OutputSize() const {
  std::lock_guard<std::mutex> g(lock_);
  return buffer_.size();
}

std::string TChildProcess::Unmatched() const {
  std::lock_guard<std::mutex> g(lock_);
  return buffer_.substr(cursor_);
}

void TChildProcess::Signal(int signal) {
  if (Running()) ::kill(pid_, signal);
}

bool TChildProcess::Reap() {
  if (exitCode_) return true;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) exitCode_ = ExitCode(status);
  if (r < 0 && errno == ECHILD) exitCode_ = -1;  // collected elsewhere: code unknown
  return exitCode_.has_value();
}

std::optional<int> TChildProcess::WaitExit(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!Reap()) {
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The output the child wrote before it ended: read to its end (unless a
  // grandchild still holds it open).
  std::unique_lock<std::mutex> g(lock_);
  grew_.wait_until(g, std::max(deadline, Clock::now() + std::chrono::seconds(5)),
                   [&] { return outputEnded_; });
  return exitCode_;
}

bool TChildProcess::Running() {
  return !Reap();
}

}  // namespace korvid::test
