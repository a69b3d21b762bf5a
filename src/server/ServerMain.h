// The main routine: banner, configuration, the server container, the RPC
// server and the operator console, then the orderly stop.
#pragma once

#include <exception>
#include <iosfwd>
#include <string>
#include <vector>

#include "util/PathStyle.h"

namespace korvid {

class TServerConfiguration;
namespace methods {
class TDebugAgents;
class TKernelRegistry;
}  // namespace methods

// The process-wide debug registries. Program entry keeps them beyond the
// main routine: running debug agents are asked to quit, and the debugger
// kernels left are destroyed, only when the process ends.
struct TProcessRegistries {
  methods::TDebugAgents& DebugAgents;
  methods::TKernelRegistry& Kernels;
};

// Runs the server until the operator quits or a stop signal arrives. Errors
// escape after the RPC server has been stopped and the container released.
void RunServer(const TProcessRegistries& registries);

// Program entry: the command line after the program name and the program's
// argument zero, RunServer inside a last-resort guard that writes
// "ClassName: message". Returns 0 after a normal stop, 1 when an error ended
// the server (it could not start, say), so a service manager sees the failure.
int ServerMain(const TProcessRegistries& registries, std::vector<std::string> args,
               std::string argv0 = "");

// Handles one non-empty console line; false for the quit command.
bool RunConsoleCommand(const std::string& line, TServerConfiguration& config, std::ostream& out);

// The scratch directory as the console shows it: without its trailing
// separator, except for a root ("C:\", "/") which stays whole.
std::string ScratchDirForDisplay(const std::string& dir, util::PathStyle style);

}  // namespace korvid
