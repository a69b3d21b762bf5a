// What the test children (kv_child, fake_dbgagent) learn about themselves
// and do to themselves where systems differ: one source per system in
// self/posix and self/windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvid::test::self {

// Standard output and error write exactly the bytes given (no line-end
// translation).
void ExactStreams();
// The program's arguments in UTF-8, its own name first.
std::vector<std::string> Arguments(int argc, char** argv);
// The environment exactly as the program received it, "NAME=value" each in
// its order (duplicates and entries without '=' included); on Windows
// without what Wine adds to every program's (WINE*, SystemDrive,
// SystemRoot).
std::vector<std::string> Environment();
// The open handles that matter to the tests, as "N:target": N 0 to 2 for
// the standard streams, the null device named "/dev/null" (POSIX) or "NUL"
// (Windows), a pipe "pipe:...", a socket "socket:..."; then every further
// pipe or socket the program holds.
std::vector<std::string> OpenHandles();
// Id of the process that leads the program's session (on Windows: that has
// been on its console longest); "" when it has none.
std::string SessionLeader();
// The current directory and the id of the program.
std::string CurrentDir();
int64_t ProcessId();
// Starts a child that sleeps 120 s and stays in the program's process group
// (its job on Windows); its id.
int64_t StartSleepingChild();
// Ends the program as signal `signal` would (exit status 128 + signal).
[[noreturn]] void EndBySignal(int signal);
// Reads up to `size` bytes of standard input as they come; 0 at its end.
int64_t ReadInput(char* buffer, size_t size);
// Marks the parent process now; afterwards, false once it has ended.
bool ParentRuns();
// Calls `onTerminate` (from a signal handler: it may only set a flag) when
// the program is asked to end where the system delivers such a request;
// on Windows the request ends the program at once and nothing is called.
void OnTerminateRequest(void (*onTerminate)());

}  // namespace korvid::test::self
