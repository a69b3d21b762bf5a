// korvid-gdb: korvidctl under that name, a stand-in for a local gdb in
// machine-interface mode (see korvidctl_gdb.cpp).
#pragma once

#include <string>
#include <vector>

namespace korvid::ctl {

class TContext;

// gdb's command line as korvid-gdb takes it.
struct TKorvidGdbArgs {
  std::string Interpreter = "mi";
  // What goes on to the server's gdb, in order.
  std::vector<std::string> FrontEndArgs;
  bool Version = false;
  bool Help = false;
};

// Parses gdb's options (argv without the program name); throws EUsage
// naming an option that has no sense through the relay.
TKorvidGdbArgs ParseKorvidGdbArgs(const std::vector<std::string>& argv);

// The program name that selects the relay ("korvid-gdb", also with ".exe").
bool IsKorvidGdbName(const std::string& argv0);

// main of korvid-gdb: the exit status.
int RunKorvidGdb(const std::vector<std::string>& args);

// Fills the connection options from the environment and the profile, as
// korvidctl does for options not on its command line.
void ResolveTargetFromEnvironment(TContext& ctx);

}  // namespace korvid::ctl
