/*
 * Reads console input in chunks that return at least every 50 ms, so the caller can check for a
 * stop request in between. TEchoOff turns off echo of console input for its lifetime.
 */
#include "platform/Console.h"

#include <windows.h>

#include "platform/OsPrimitives.h"
#include "platform/Signals.h"
#include "platform/windows/WinStdin.h"

namespace korvid::platform {

// How often a wait for input looks at the stop request.
constexpr int kStopCheckMs = 50;

// Returns 0 once input has ended, -1 when no data came within the wait, and otherwise the number
// of bytes taken.
int64_t os::ReadConsoleChunk(char* buf, size_t size) {
  if (win::StdinEnded()) return 0;
  if (!win::WaitStdinData(kStopCheckMs)) return -1;
  const int64_t got = win::TakeStdinData(buf, static_cast<int64_t>(size));
  return got > 0 || win::StdinEnded() ? got : -1;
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
  // state_ is set only when the mode really changed, so the destructor restores only a change this
  // object made.
  if (::SetConsoleMode(h, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT))) state_ = std::move(state);
}

TEchoOff::~TEchoOff() {
  if (state_) ::SetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), state_->Saved);
}

}  // namespace korvid::platform
