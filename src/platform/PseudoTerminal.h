// Pseudo-terminals for programs that a client runs as at a terminal
// (korvidctl run --wait -t): the server keeps the master end, the program
// gets the other end as its standard input, output and error.
#pragma once

#include <string>

#include "platform/Handle.h"

namespace korvid::platform {

// Owns its three handles: each is closed with the object.
struct TPseudoTerminal {
  TUniqueHandle Output;  // the master end, read: what the program writes
  TUniqueHandle Input;   // the master end again, written: the program's input
  TUniqueHandle Child;   // the program's end; closed once it started
  std::string Name;      // the program's end by path (/dev/pts/N)
};

// A new pair whose window has `rows` and `cols` (1..4096 each). The child's
// end does not echo: the client's own terminal shows what is typed. With
// `rawOutput` it passes what the program writes as it is (no CR before each
// LF). The handles are close-on-exec; a child receives its end through the
// launch options. Throws EOSError; on Windows (no pseudo-terminal of this
// kind) it always throws.
TPseudoTerminal OpenPseudoTerminal(int rows, int cols, bool rawOutput = false);

}  // namespace korvid::platform
