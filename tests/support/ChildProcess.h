// A child program driven through its standard input and output (pipes, or a
// pseudo-terminal): the one harness for the programs the tests start, the
// server binary included (ServerFixture builds on it). A thread of its own
// collects the output as it comes, so a child never stalls on a full pipe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Pipe.h"
#include "platform/Process.h"

namespace korvid::test {

// The path of the helper program `name` the tests build (tests/helpers), with
// the executable suffix of the build (".exe" on Windows) unless `name` has it.
inline std::string HelperPath(const std::string& name) {
  const std::string suffix = KORVID_EXE_SUFFIX;
  const bool suffixed = name.size() >= suffix.size() &&
                        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  return std::string(KORVID_HELPER_DIR) + "/" + name + (suffixed ? "" : suffix);
}

// The state letter /proc shows for process (or thread) `id`: 'R', 'S', 'Z'
// and so on; 0 once it is gone. On Windows 'R' while the process runs, 'Z'
// once it has ended while a handle still holds it, 0 once nothing does.
char ProcessState(int64_t id);
// True once nothing at all is left of process `pid` (no zombie either).
inline bool ProcessGone(int64_t pid) {
  return ProcessState(pid) == 0;
}
inline bool ProcessGone(const std::string& pid) {
  return ProcessGone(std::stoll(pid));
}
// Whether a child asked to end (TerminateProcess, SIGTERM) sees the request
// before it ends: POSIX delivers a signal it can handle, Windows ends it at
// once.
bool ChildSeesTerminateRequest();
// True while process `pid` runs; a zombie waiting to be collected counts as
// ended.
inline bool ProcessAlive(int64_t pid) {
  const char state = ProcessState(pid);
  return state != 0 && state != 'Z';
}
inline bool ProcessAlive(const std::string& pid) {
  return ProcessAlive(std::stoll(pid));
}

class TChildProcess {
 public:
  struct TOptions {
    std::string Program;
    std::vector<std::string> Args;  // after the program name
    std::string WorkDir;            // empty: the test's current directory
    bool Terminal = false;          // a pseudo-terminal instead of pipes (POSIX)
    // The child writes text with its system's line ends: on a system that
    // ends text lines with CR LF (Windows), each CR LF is read as LF, so that
    // the output compares the same on every system. Pipes only.
    bool TextOutput = false;
  };

  // Starts the program; its standard error goes with its output. `env`:
  // "NAME=value" entries set for the child on top of the test's own
  // environment (pipes only). Throws std::runtime_error when it cannot be
  // started.
  explicit TChildProcess(const TOptions& options, const std::vector<std::string>& env = {});
  // Kills the child if it is still running.
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  int64_t Pid() const { return process_.Pid(); }
  // Throws std::runtime_error when the child no longer reads its input.
  void Write(const std::string& text);
  // End of input for the child (pipes only).
  void CloseInput();

  // Waits until the output after the last match contains `text`; the next
  // wait starts after it. False when the time-out passes first.
  bool WaitFor(const std::string& text, int timeoutMs = 30000);
  // Waits until `text` stands in the output at or after `from`; its position,
  // or std::string::npos after `timeoutMs` or at the end of the output.
  size_t WaitForAt(const std::string& text, size_t from, int timeoutMs = 30000) const;
  // Everything the child wrote so far.
  std::string Output() const;
  size_t OutputSize() const;
  // The output after the last match of WaitFor.
  std::string Unmatched() const;

  void Signal(int signal);
  // Asks the child to end (SIGTERM on POSIX), and ends it at once.
  void Terminate();
  void Kill();
  // The exit code (128 + N after signal N), or nullopt after the time-out.
  // Once the child has ended, its last output has been collected too.
  std::optional<int> WaitExit(int timeoutMs = 30000);
  // True while the child has not ended.
  bool Running();

 private:
  void ReadOutput();
  bool Reap();
  void StartWithPipes(const TOptions& options, const std::vector<std::string>& env);
  // Appends `bytes` to the output (lock held), CR LF read as LF when asked.
  void Append(const char* bytes, size_t count);

  platform::TProcess process_;
  platform::TNativeHandle input_ = platform::kNoHandle;
  platform::TNativeHandle output_ = platform::kNoHandle;
  bool terminal_ = false;
  bool crLfAsLf_ = false;
  bool heldCr_ = false;  // a CR at the end of the last read, its LF may follow
  std::optional<int> exitCode_;
  std::thread reader_;
  mutable std::mutex lock_;
  mutable std::condition_variable grew_;
  std::string buffer_;
  bool outputEnded_ = false;
  bool stopReading_ = false;
  size_t cursor_ = 0;
};

}  // namespace korvid::test
