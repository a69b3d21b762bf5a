// The reading side of a FIFO, as the Android front end plays it for the
// debugger bridge's control pipe (the writing side is in Pipe.h).
#pragma once

#include <string>

#include "platform/Pipe.h"

namespace korvid::platform {

// Where a FIFO called `name` lives: the temporary directory (POSIX), the
// pipe namespace "\\.\pipe\" (Windows).
std::string FifoPath(const std::string& name);
// Creates a FIFO readable and writable by the owner; throws EOSError.
void CreateFifo(const std::string& path);
// Opens a FIFO read-only and non-blocking (it opens before any writer does);
// throws EOSError.
TNativeHandle OpenFifoForRead(const std::string& path);

}  // namespace korvid::platform
