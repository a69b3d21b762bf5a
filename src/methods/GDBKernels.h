// The process-wide registry of debugger kernels (kernel id -> kernel).
//
// Kernels belong to the registry, not to a session: any authorized session
// that knows an id may use, stop or query that kernel. The registry lock is
// held only for registration, lookup, removal and the walks of
// StopAllGDBKernels and the sweep, never while a kernel works; a looked-up
// kernel is kept alive by its shared_ptr while a call uses it, also after
// GDBStop removed it.
//
// A kernel whose starting session has ended and that no session has used for
// its grace period is shut down and removed by a background sweep (logged).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvid {

class TGDBKernel;

using TKernelClock = std::chrono::steady_clock;

// Registers a started kernel under a new id and returns the id. The first id
// of a server run is random from 0 to 9999, every later one the next number.
// `owner` is the starting session (null: none, never swept); `grace` how long
// the kernel is kept unused once that session has ended.
int32_t RegisterGDBKernel(std::shared_ptr<TGDBKernel> kernel, const void* owner = nullptr,
                          std::chrono::milliseconds grace = std::chrono::minutes(5));
// The kernel with that id, or null with `error` set to "Invalid GDB kernel id: <id>".
// Counts as a use of the kernel.
std::shared_ptr<TGDBKernel> FindGDBKernel(int32_t id, std::string& error);
// Removes the id; returns the kernel it named (null when absent).
std::shared_ptr<TGDBKernel> RemoveGDBKernel(int32_t id);
// The session `owner` has ended: the grace periods of its kernels start.
void GDBKernelsSessionEnded(const void* owner);
// Shuts down and removes every kernel whose session has ended and that has
// been unused for its grace period by `now`; returns their ids. The
// background sweep calls it; tests call it with a later `now`.
std::vector<int32_t> SweepUnusedGDBKernels(TKernelClock::time_point now);

// Stops every registered kernel so that a waiting GDBGetReply returns; runs in
// the stop sequence before the RPC server stops. Kernels stay registered.
void StopAllGDBKernels();
// Destroys every remaining kernel (terminating its front end) and ends the
// background sweep; at process end.
void FreeAllGDBKernels();

}  // namespace korvid
