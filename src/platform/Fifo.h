// Named control pipes (FIFOs on POSIX) and the small process helpers the
// debugger bridge needs beyond Process.h.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Pipe.h"

namespace korvid::platform {

// The directory for temporary files: $TMPDIR when set and not empty, else /tmp.
std::string TempDirectory();

// Opens an existing FIFO write-only and non-blocking. Returns kNoHandle when it
// cannot be opened (no such FIFO, or nobody reads it yet); `errorCode` then
// holds the system error number.
TNativeHandle OpenFifoForWrite(const std::string& path, int& errorCode);

// Creates a FIFO (for tests that play the reading side); throws EOSError.
void CreateFifo(const std::string& path);
// Opens a FIFO read-only and non-blocking; throws EOSError.
TNativeHandle OpenFifoForRead(const std::string& path);

// One write call; returns the number of bytes written, or -1 with `errorCode`
// set. A reader that has gone away gives -1 (EPIPE), never a signal.
int64_t WriteSome(TNativeHandle handle, const void* buf, int64_t count, int& errorCode);

// Sends SIGKILL to the process with that id; false when it failed. Ids of 0
// and below are refused (they name process groups, not one process).
bool KillProcessById(int64_t pid);

}  // namespace korvid::platform
