// A child program on a pseudo-terminal of its own, for the tests of what a
// program does on a terminal. Only POSIX builds of the tests have one.
#pragma once

#include <string>
#include <vector>

#include "platform/Pipe.h"
#include "platform/Process.h"

namespace korvid::test {

struct TTerminalChild {
  platform::TProcess Process;
  // The terminal's side of the test: what the child writes is read here and
  // what is written here is the child's input.
  platform::TNativeHandle Terminal = platform::kNoHandle;
};

// Starts `program` with `args` (after the program name) in `workDir` (empty:
// the current one). Throws std::runtime_error when it cannot be started.
TTerminalChild StartInTerminal(const std::string& program, const std::vector<std::string>& args,
                               const std::string& workDir);

}  // namespace korvid::test
