// Stop signals (SIGINT, SIGTERM on POSIX) turned into a stop request that the
// main thread waits for, instead of ending the process on the spot.
#pragma once

#include "platform/Pipe.h"

namespace korvid::platform {

// Installs the handlers once; a second call does nothing. The first signal
// requests the stop; the handler then reverts to the default action, so a
// second signal ends the process at once. Broken-pipe signals are ignored
// from then on (writes to a vanished reader fail instead).
void InstallStopHandler();
// True once a stop signal has arrived (or RequestStop was called).
bool StopRequested();
// Requests the stop as a signal would.
void RequestStop();
// Blocks until a stop is requested. Requires InstallStopHandler.
void WaitForStopSignal();
// A handle that becomes readable once a stop is requested; kNoHandle before
// InstallStopHandler. For waits on several handles at once.
TNativeHandle StopSignalHandle();

// Hang-up signals (SIGHUP on POSIX) are counted instead of ending the
// process; installed by InstallStopHandler. Waits at most `timeoutMs` for one
// that was not taken yet; true (and taken) when one came.
bool WaitForHangup(int timeoutMs);

}  // namespace korvid::platform
