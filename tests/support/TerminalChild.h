// A child program on a pseudo-terminal of its own, for the tests of what a
// program does on a terminal. Only POSIX builds of the tests have one.
#pragma once

#include <gtest/gtest.h>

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

// True when StartInTerminal can start programs on this system.
bool CanStartInTerminal();

// Starts `program` with `args` (after the program name) in `workDir` (empty:
// the current one). Throws std::runtime_error when it cannot be started.
TTerminalChild StartInTerminal(const std::string& program, const std::vector<std::string>& args,
                               const std::string& workDir);

}  // namespace korvid::test

// Skips the running test where no child can be given a terminal.
#define KORVID_SKIP_WITHOUT_TERMINAL()       \
  if (!::korvid::test::CanStartInTerminal()) \
  GTEST_SKIP() << "no pseudo-terminal for a child program on this system"
