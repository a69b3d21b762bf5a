#include "platform/Console.h"

#include <windows.h>

#include "platform/Signals.h"
#include "platform/windows/WinStdin.h"

namespace korvid::platform {

namespace {
std::string gPending;  // bytes read past the last returned line
// How often a wait for input looks at the stop request.
constexpr int kStopCheckMs = 50;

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
    if (win::StdinEnded()) {
      if (gPending.empty()) return TInputResult::EndOfInput;
      line.swap(gPending);
      gPending.clear();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return TInputResult::Line;
    }
    if (!win::WaitStdinData(kStopCheckMs)) continue;
    char buf[4096];
    int64_t got = win::TakeStdinData(buf, sizeof buf);
    gPending.append(buf, static_cast<size_t>(got));
  }
}

bool StdinIsTerminal() {
  return win::StdinIsConsole();
}

struct TEchoOff::TState {
  DWORD Saved = 0;
};

TEchoOff::TEchoOff() {
  HANDLE h = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (!StdinIsTerminal() || !::GetConsoleMode(h, &mode)) return;
  auto state = std::make_unique<TState>();
  state->Saved = mode;
  if (::SetConsoleMode(h, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT))) state_ = std::move(state);
}

TEchoOff::~TEchoOff() {
  if (state_) ::SetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), state_->Saved);
}

}  // namespace korvid::platform
