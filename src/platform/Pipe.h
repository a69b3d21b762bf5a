// Anonymous pipes with a non-blocking drain.
#pragma once

#include <cstdint>

#include "platform/Error.h"

namespace korvid::platform {

using TNativeHandle = intptr_t;
inline constexpr TNativeHandle kNoHandle = -1;

struct TPipeEnds {
  TNativeHandle Read = kNoHandle;
  TNativeHandle Write = kNoHandle;
};

// Both ends close-on-exec; LaunchProcess passes the named ends to the child.
TPipeEnds CreatePipe();
void CloseHandle(TNativeHandle& handle);   // sets it to kNoHandle
// Bytes that can be read without blocking (FIONREAD).
int64_t BytesAvailable(TNativeHandle handle);
// Waits at most `timeoutMs` for the handle to become readable (or hung up).
bool WaitReadable(TNativeHandle handle, int timeoutMs);
// Reads up to `count` bytes; returns 0 at end of file; throws EOSError.
int64_t ReadHandle(TNativeHandle handle, void* buf, int64_t count);
// Writes all bytes; throws EOSError.
void WriteHandle(TNativeHandle handle, const void* buf, int64_t count);

}  // namespace korvid::platform
