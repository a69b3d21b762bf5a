// The main routine: banner, configuration, the server container, the RPC
// server and the operator console, then the orderly stop.
#pragma once

#include <exception>
#include <iosfwd>
#include <string>
#include <vector>

#include "server/ServerContainer.h"
#include "util/PathStyle.h"

namespace korvid {

class TServerConfiguration;

// Runs the server with `config` until the operator quits or a stop signal
// arrives; sessions report to `host`. Errors escape after the RPC server has
// been stopped.
void RunServer(TServerConfiguration& config, TServerHost& host,
               const TProcessRegistries& registries);

// Program entry: the banner, the configuration built from the command line
// after the program name and the program's argument zero, then RunServer,
// inside a last-resort guard that writes "ClassName: message". Returns 0
// after a normal stop, 1 when an error ended the server (it could not
// start, say), so a service manager sees the failure.
int ServerMain(const TProcessRegistries& registries, std::vector<std::string> args,
               std::string argv0 = "");

// Handles one non-empty console line; false for the quit command. The
// client list comes from `host`.
bool RunConsoleCommand(const std::string& line, TServerConfiguration& config,
                       const TServerHost& host, std::ostream& out);

// The scratch directory as the console shows it: without its trailing
// separator, except for a root ("C:\", "/") which stays whole.
std::string ScratchDirForDisplay(const std::string& dir, util::PathStyle style);

}  // namespace korvid
