// The small per-system pieces that the shared platform code (the .cpp files
// beside this header) is built over. Each posix/ and windows/ file defines
// the ones of its topic; nothing outside src/platform includes this header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "platform/LinkWalk.h"
#include "platform/Pipe.h"

namespace korvid::platform::os {

// ---- Environment (Env.cpp) ----------------------------------------------------

// The process's environment as "NAME=value" texts, as the process started.
std::vector<std::string> ReadProcessEnvironment();
// Whether variable names differ by case alone (they do not on Windows).
bool EnvNamesIgnoreCase();
// Sets the variable in the system's and the C library's copies; false when
// the system refuses it.
bool SetProcessEnvVar(const std::string& name, const std::string& value);
void UnsetProcessEnvVar(const std::string& name);

// ---- Signals (SignalNames.cpp) ------------------------------------------------

struct TSignalName {
  const char* Name;
  int Number;
};
// The signals known by name, and the first number past the valid ones.
const std::vector<TSignalName>& SignalTable();
int SignalLimit();

// ---- Signal handling: one owner (Signals.cpp, and of each system) ---------------
//
// Ctrl-C, termination and hang-up signals (console control events on
// Windows) reach one handler, which serves every use asked for:
//  - Stop (the server): Ctrl-C and termination request the stop once, and
//    a second one ends the process; hang-ups are counted.
//  - CountInterrupts (the client's loops): Ctrl-C is counted instead.
//  - TidyOnExit (the client's downloads and progress lines): a signal that
//    ends the process first removes the temporary file and erases the line.
// A use once asked for stays.
enum class KSignalUse { Stop, CountInterrupts, TidyOnExit };
void UseSignals(KSignalUse use);
// Ctrl-C presses counted since the last call that took one; true when one was.
bool TakeCountedInterrupt();
// From the handler (Signals.cpp): counts one Ctrl-C press; requests the stop
// (StopRequested) and wakes its waiters. Both are safe inside a handler.
void CountInterrupt();
void MarkStop();
// Per OS: makes StopSignalHandle ready and ends WaitForStopSignal.
void WakeStopWaiters();
// What TidyOnExit does (Interrupt.cpp); safe inside a signal handler.
void TidyBeforeExit();

// ---- Console (Console.cpp) ------------------------------------------------------

// Waits a while for standard input: the bytes read (> 0), 0 at its end (for
// good), -1 when nothing came yet or a stop was requested meanwhile.
int64_t ReadConsoleChunk(char* buf, size_t size);

// ---- Sockets (Socket.cpp) --------------------------------------------------------

// "address:port" of the socket's peer (EndpointText); empty when unknown.
std::string PeerEndpoint(TNativeHandle socket);
// Shared, for the per-system files: "host:port" of a numeric address,
// "[host]:port" for IPv6 and an IPv4-mapped IPv6 address as plain IPv4.
std::string EndpointText(const std::string& host, bool v6, int port);

// ---- Files (OpenFile.cpp) ----------------------------------------------------------

// Gives up the sharing lock (when `locked`) and closes the handle.
void CloseFileHandle(intptr_t handle, bool locked);
// Shared, for the per-system files: the context of a failed TFile::Open.
std::string OpenFailureContext(const std::string& path, bool write, bool mayCreate);

// ---- Paths (PathChain.cpp) ---------------------------------------------------------

// The probe of the link walk (LinkWalk.h) on this system.
KLinkProbe ProbeLink(const std::string& path, std::string& target);
// A path text's length as the system's limits count it, and the unit
// ("bytes", "characters").
size_t PathTextLength(const std::string& text);
const char* PathLengthUnit();

}  // namespace korvid::platform::os
