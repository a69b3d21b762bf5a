// A child program driven through its standard input and output (pipes, or a
// pseudo-terminal), for tests of the real server binary.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace korvid::test {

// The path of the helper program `name` the tests build (tests/helpers).
inline std::string HelperPath(const std::string& name) {
  return std::string(KORVID_HELPER_DIR) + "/" + name;
}

class TChildProcess {
 public:
  struct TOptions {
    std::string Program;
    std::vector<std::string> Args;  // after the program name
    std::string WorkDir;            // empty: the test's current directory
    bool Terminal = false;          // a pseudo-terminal instead of pipes
  };

  // Starts the program; its standard error goes with its output. Throws
  // std::runtime_error when it cannot be started.
  explicit TChildProcess(const TOptions& options);
  // Kills the child if it is still running.
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  void Write(const std::string& text);
  // End of input for the child (pipes only).
  void CloseInput();

  // Waits until the output after the last match contains `text`; the next
  // wait starts after it. False when the time-out passes first.
  bool WaitFor(const std::string& text, int timeoutMs = 30000);
  // Everything the child wrote so far (reads what is ready without waiting).
  const std::string& Output();
  // The output after the last match of WaitFor.
  std::string Unmatched();

  void Signal(int signal);
  // The exit code (128 + N after signal N), or nullopt after the time-out.
  std::optional<int> WaitExit(int timeoutMs = 30000);
  // True while the child has not ended (does not reap it).
  bool Running();

 private:
  // Reads what arrives within `timeoutMs`; false at end of output.
  bool Pump(int timeoutMs);

  int pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  bool terminal_ = false;
  bool outputEnded_ = false;
  std::optional<int> exitCode_;
  std::string buffer_;
  std::size_t cursor_ = 0;
};

}  // namespace korvid::test
