// The process-wide registry of debugger kernels (kernel id -> kernel).
#pragma once

namespace korvid {

// Stops every registered kernel so that a waiting GDBGetReply returns; runs in
// the stop sequence before the RPC server stops.
void StopAllGDBKernels();
// Destroys every remaining kernel (terminating its front end); at process end.
void FreeAllGDBKernels();

}  // namespace korvid
