// The client's terminal: standard streams, the window width for progress
// lines, polled reads of standard input and Ctrl-C as a flag that a loop
// polls. (Echo-free input is TEchoOff of Console.h.)
#pragma once

#include <cstdint>
#include <string>

#include "platform/Pipe.h"

namespace korvid::platform {

enum class KStdStream { In, Out, Err };

// True when the stream is connected to a terminal.
bool IsTerminal(KStdStream stream);
// The stream's own handle, for reads and writes of Pipe.h that pass every
// byte as it is (no line-end translation, no buffer); kNoHandle when the
// process has none.
TNativeHandle StandardHandle(KStdStream stream);
// Columns of the terminal on standard error; 80 when unknown.
int TerminalWidth();
// Rows of the terminal on standard error; 24 when unknown.
int TerminalHeight();

// Waits at most `timeoutMs` for standard input to become readable (or reach
// its end); false on time-out or when a signal arrived.
bool WaitStdinReadable(int timeoutMs);
// Reads up to `count` bytes from standard input; 0 at its end. Throws EOSError.
int64_t ReadStdin(void* buf, int64_t count);

// From now on Ctrl-C (SIGINT) does not end the process but sets a flag.
void CatchInterrupt();
// True once per Ctrl-C pressed since the last call.
bool TakeInterrupt();

}  // namespace korvid::platform
