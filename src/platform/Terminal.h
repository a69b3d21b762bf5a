// The client's terminal: standard streams, echo-free password entry, the
// window width for progress lines and Ctrl-C as a flag that a loop polls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvid::platform {

enum class EStdStream { In, Out, Err };

// True when the stream is connected to a terminal.
bool IsTerminal(EStdStream stream);
// Columns of the terminal on standard error; 80 when unknown.
int TerminalWidth();

// Writes `prompt` to standard error and reads one line from the terminal on
// standard input with echo off (restored afterwards, also on error). nullopt
// when standard input is not a terminal or is at its end.
std::optional<std::string> ReadPasswordNoEcho(const std::string& prompt);

// Waits at most `timeoutMs` for standard input to become readable (or reach
// its end); false on time-out or when a signal arrived.
bool WaitStdinReadable(int timeoutMs);
// Reads up to `count` bytes from standard input; 0 at its end. Throws EOSError.
int64_t ReadStdin(void* buf, int64_t count);

// From now on Ctrl-C (SIGINT) does not end the process but sets a flag.
void CatchInterrupt();
// True once per Ctrl-C pressed since the last call.
bool TakeInterrupt();

// The name of this machine, as the system reports it; empty when unknown.
std::string HostName();

}  // namespace korvid::platform
