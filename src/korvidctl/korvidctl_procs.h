// korvidctl: programs on the server (run --wait, ps, kill).
#pragma once

#include "korvidctl/korvidctl_common.h"

namespace korvid::ctl {

// Runs Process.Run with `params` (Dir, Name, Params, WorkDir, EnvList,
// Launcher): the program's output goes to this terminal as it comes, the
// terminal's input to the program when `input`. Returns the program's exit
// status (128 + N for signal N), 130 after Ctrl-C stopped it.
// Process.Run with the program's output here as it comes; with `terminal`
// Process.RunTerminal on a pseudo-terminal of this terminal's size, standard
// input passed on and Ctrl-C passed as SIGINT.
int RunWaiting(TContext& ctx, TKorvidClient& session, const TJson& params, bool input,
               bool terminal = false);

void AddProcessCommands(CLI::App& app, TContext& ctx);

}  // namespace korvid::ctl
