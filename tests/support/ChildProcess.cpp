/*
 * Runs a child over pipes or a terminal while a reader thread collects its output into buffer_,
 * guarded by lock_ and announced through grew_. The constructor starts the process first and the
 * thread after it. WaitFor and WaitForAt search the buffer under the lock, and Reap polls the exit
 * status and keeps it in exitCode_. The destructor kills a running child, stops the reader and
 * joins it, and only then closes the handles, because the reader uses output_ until it returns.
 */
#include "support/ChildProcess.h"

#include <chrono>
#include <stdexcept>

#include "platform/Env.h"
#include "platform/NativePaths.h"
#include "support/TerminalChild.h"

namespace korvid::test {

namespace {
using Clock = std::chrono::steady_clock;

// The test's environment with `extra` set on top: an entry of `extra`
// replaces the one of the same name.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& extra) {
  std::vector<std::string> env = platform::EnvironmentList();
  for (const std::string& entry : extra) {
    // The '=' stays in the name, so "PATH=/x" replaces "PATH=..." but leaves "PATHEXT=..." alone.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
    env.push_back(entry);
  }
  return env;
}
}  // namespace

// A terminal child never gets CR LF folding, whatever TextOutput says.
TChildProcess::TChildProcess(const TOptions& options, const std::vector<std::string>& env)
    : terminal_(options.Terminal),
      // Programs of a system with the Windows path style end text lines with
      // CR LF.
      crLfAsLf_(options.TextOutput && !options.Terminal &&
                platform::NativePathStyle() == platform::KPathStyle::Windows) {
  if (options.Terminal) {
    TTerminalChild child = StartInTerminal(options.Program, options.Args, options.WorkDir);
    process_ = std::move(child.Process);
    // A terminal is one handle for both directions, so the closing code compares input_ with
    // output_ to close it only once.
    input_ = output_ = child.Terminal;
  } else {
    StartWithPipes(options, env);
  }
  reader_ = std::thread([this] { ReadOutput(); });
}

void TChildProcess::StartWithPipes(const TOptions& options, const std::vector<std::string>& env) {
  platform::TPipeEnds in = platform::CreatePipe();
  platform::TPipeEnds out = platform::CreatePipe();
  platform::TLaunchOptions launch;
  launch.Program = options.Program;
  // The program name goes first as the child's own argv[0].
  launch.Args.push_back(options.Program);
  launch.Args.insert(launch.Args.end(), options.Args.begin(), options.Args.end());
  launch.WorkDir = options.WorkDir;
  // With no extra entries, launch.Env keeps its default.
  if (!env.empty()) launch.Env = EnvironmentWith(env);
  launch.StdIn = in.Read.Get();
  launch.StdOut = out.Write.Get();
  launch.StdErr = out.Write.Get();
  process_ = platform::LaunchProcess(launch);
  // Only the parent's ends are released into input_ and output_; the child's ends stay with in and
  // out.
  input_ = in.Write.Release();
  output_ = out.Read.Release();
}

TChildProcess::~TChildProcess() {
  if (Running()) {
    Kill();
    WaitExit(30000);
  }
  {
    std::lock_guard<std::mutex> g(lock_);
    stopReading_ = true;  // a grandchild may still hold the output open
  }
  reader_.join();
  if (input_ != output_) platform::CloseHandle(input_);
  platform::CloseHandle(output_);
}

void TChildProcess::ReadOutput() {
  char buf[4096];
  for (;;) {
    {
      std::lock_guard<std::mutex> g(lock_);
      if (stopReading_) break;
    }
    int64_t got = 0;
    try {
      // A 100 ms poll instead of a blocking read brings the loop back to the stopReading_ check
      // even when the output never ends.
      if (!platform::WaitReadable(output_, 100)) continue;
      got = platform::ReadHandle(output_, buf, sizeof buf);
    } catch (const platform::EOSError&) {
      got = -1;  // a terminal reports an error once the child is gone
    }
    std::lock_guard<std::mutex> g(lock_);
    // Both the end of the output (0) and an error (-1) end the reading.
    if (got <= 0) break;
    Append(buf, static_cast<size_t>(got));
    grew_.notify_all();
  }
  std::lock_guard<std::mutex> g(lock_);
  // A CR still held at the end has no LF after it, so it goes into the output as it is.
  if (heldCr_) buffer_ += '\r';
  heldCr_ = false;
  outputEnded_ = true;
  grew_.notify_all();
}

void TChildProcess::Append(const char* bytes, size_t count) {
  if (!crLfAsLf_) {
    buffer_.append(bytes, count);
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    const char c = bytes[i];
    // A CR waits in heldCr_, even across reads: "a\r\nb" becomes "a\nb", while "a\rb" stays
    // "a\rb".
    if (heldCr_ && c != '\n') buffer_ += '\r';
    heldCr_ = c == '\r';
    if (!heldCr_) buffer_ += c;
  }
}

void TChildProcess::Write(const std::string& text) {
  if (input_ == platform::kNoHandle) throw std::runtime_error("write to child: input closed");
  try {
    platform::WriteHandle(input_, text.data(), static_cast<int64_t>(text.size()));
  } catch (const platform::EOSError& e) {
    throw std::runtime_error(std::string("write to child: ") + e.what());
  }
}

void TChildProcess::CloseInput() {
  if (input_ != output_) platform::CloseHandle(input_);
}

size_t TChildProcess::WaitForAt(const std::string& text, size_t from, int timeoutMs) const {
  std::unique_lock<std::mutex> g(lock_);
  size_t at = std::string::npos;
  // The search runs again on every wake-up, and the wait also stops once the output has ended, so
  // a finished child does not hold it for the whole time-out. A `from` beyond the buffer never
  // matches.
  grew_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
    at = from <= buffer_.size() ? buffer_.find(text, from) : std::string::npos;
    return at != std::string::npos || outputEnded_;
  });
  return at;
}

bool TChildProcess::WaitFor(const std::string& text, int timeoutMs) {
  // Moving cursor_ past the match makes two calls of WaitFor("x") find two separate occurrences.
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
  if (Running()) platform::SignalProcess(process_, signal, false);
}

void TChildProcess::Terminate() {
  if (Running()) platform::TerminateProcess(process_);
}

void TChildProcess::Kill() {
  if (Running()) platform::KillProcess(process_);
}

bool TChildProcess::Reap() {
  // The status is kept because a child can be collected only once.
  if (exitCode_) return true;
  // -1: collected elsewhere, the code is unknown.
  const std::optional<int64_t> status = platform::TryWaitProcess(process_);
  if (status) exitCode_ = static_cast<int>(*status);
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
  // Allows at least 5 s more even after the deadline. The code is returned whether or not the
  // output has ended.
  grew_.wait_until(g, std::max(deadline, Clock::now() + std::chrono::seconds(5)),
                   [&] { return outputEnded_; });
  return exitCode_;
}

bool TChildProcess::Running() {
  // Asking collects the child as a side effect.
  return !Reap();
}

}  // namespace korvid::test
