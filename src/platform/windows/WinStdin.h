// Standard input read on demand by one background thread, so that waits for
// input can time out or give way to a stop request (console and anonymous
// pipe handles cannot be waited on for data). A read starts only when a
// caller asks for input: a console read then sees the console mode of that
// moment (the password prompt's echo-off).
#pragma once

#include <cstdint>
#include <string>

namespace korvid::platform::win {

// Waits at most `timeoutMs` for input bytes or the end of input, starting a
// read when none is under way; true when either is there.
bool WaitStdinData(int timeoutMs);
// Moves up to `count` buffered bytes to `buf`; 0 when none are buffered.
int64_t TakeStdinData(void* buf, int64_t count);
// True once standard input has reached its end (or failed) and the buffer
// is empty.
bool StdinEnded();
// True when standard input is a console (not a file or pipe).
bool StdinIsConsole();

}  // namespace korvid::platform::win
