// The process-wide registry of debugger kernels (kernel id -> kernel).
//
// Kernels belong to the registry, not to a session: any authorized session
// that knows an id may use, stop or query that kernel. The registry lock is
// held only for registration, lookup, removal and the walk of
// StopAllGDBKernels, never while a kernel works; a looked-up kernel is kept
// alive by its shared_ptr while a call uses it, also after GDBStop removed it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace korvid {

class TGDBKernel;

// Registers a started kernel under a new id and returns the id. The first id
// of a server run is random from 0 to 9999, every later one the next number.
int32_t RegisterGDBKernel(std::shared_ptr<TGDBKernel> kernel);
// The kernel with that id, or null with `error` set to "Invalid GDB kernel id: <id>".
std::shared_ptr<TGDBKernel> FindGDBKernel(int32_t id, std::string& error);
// Removes the id; returns the kernel it named (null when absent).
std::shared_ptr<TGDBKernel> RemoveGDBKernel(int32_t id);

// Stops every registered kernel so that a waiting GDBGetReply returns; runs in
// the stop sequence before the RPC server stops. Kernels stay registered.
void StopAllGDBKernels();
// Destroys every remaining kernel (terminating its front end); at process end.
void FreeAllGDBKernels();

}  // namespace korvid
