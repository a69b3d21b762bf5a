// Anonymous pipes with a non-blocking drain, and the write side of a FIFO.
// Every descriptor is close-on-exec: a child receives a pipe end only when it
// is named as one of its standard handles (see LaunchProcess).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "platform/Handle.h"

namespace korvid::platform {

// The two ends of a pipe, each closed by its owner unless moved on.
struct TPipeEnds {
  TUniqueHandle Read;
  TUniqueHandle Write;
};

// Creates a pipe, both ends close-on-exec; throws EOSError.
TPipeEnds CreatePipe();
// Bytes that can be read without blocking (FIONREAD); -1 when the handle
// cannot be asked.
int64_t BytesAvailable(TNativeHandle handle);
// Waits at most `timeoutMs` (0: just look) for the handle to become readable
// or hung up; true when it is. Returns early when bytes arrive.
bool WaitReadable(TNativeHandle handle, int timeoutMs);
// Waits at most `timeoutMs` for any of the handles (kNoHandle entries are
// skipped) to become readable or hung up; true when one is.
bool WaitAnyReadable(const std::vector<TNativeHandle>& handles, int timeoutMs);
// The same with a wait in microseconds, for waits shorter than a
// millisecond (on Windows rounded up to whole milliseconds).
bool WaitAnyReadableFor(const std::vector<TNativeHandle>& handles,
                        std::chrono::microseconds timeout);
// Reads up to `count` bytes; returns 0 at end of file; throws EOSError.
int64_t ReadHandle(TNativeHandle handle, void* buf, int64_t count);
// Writes all bytes; throws EOSError (also when the reader has gone; the
// broken-pipe signal never reaches the process from here).
void WriteHandle(TNativeHandle handle, const void* buf, int64_t count);
// Writes what the pipe takes now without blocking (at most the atomic pipe
// size at a time): the bytes written, 0 when the pipe is full. Throws
// EOSError like WriteHandle.
int64_t WriteHandleSome(TNativeHandle handle, const void* buf, int64_t count);
// Waits at most `timeoutMs` for room in the pipe (or its reader gone); true
// when a write would not block.
bool WaitWritable(TNativeHandle handle, int timeoutMs);
// Opens an existing FIFO write-only and non-blocking, once. kNoHandle when
// it cannot be opened now (no reader yet, absent); `why` then gets the kind
// of failure.
TNativeHandle OpenFifoForWrite(const std::string& path, KOSErrorKind* why = nullptr);

}  // namespace korvid::platform
