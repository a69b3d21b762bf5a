// The operator's console: line input from standard input that a stop signal
// can interrupt, and switching off the echo for the password prompt.
#pragma once

#include <memory>
#include <string>

namespace korvid::platform {

enum class KInputResult { Line, EndOfInput, StopRequested };

// Reads one line from standard input into `line`, without its line end (LF or
// CR LF). A last line without a line end is still returned as a line. Returns
// StopRequested as soon as a stop signal (Signals.h) has arrived, also while
// waiting. Bytes read ahead are kept for the next call. Main thread only.
KInputResult ReadInputLine(std::string& line);

// True when standard input is a terminal.
bool StdinIsTerminal();

// While alive, typed characters are not echoed when standard input is a
// terminal; the previous terminal settings come back on destruction. Does
// nothing (and never throws) otherwise.
class TEchoOff {
 public:
  TEchoOff();
  ~TEchoOff();
  TEchoOff(const TEchoOff&) = delete;
  TEchoOff& operator=(const TEchoOff&) = delete;

 private:
  struct TState;
  std::unique_ptr<TState> state_;
};

}  // namespace korvid::platform
