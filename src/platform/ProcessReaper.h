// The background collection of detached children, shared by the process
// implementations of every host: it needs only HasExited and TryWaitProcess.
#pragma once

#include <functional>

#include "platform/Process.h"

namespace korvid::platform {

// One background thread owns the process from now on and collects it once
// it has ended, after running `onExit` (when given) while the process is not
// yet collected.
// `onExit` runs on that thread without any lock of the reaper held: it may
// detach further processes; while it runs, no other child is collected.
void ReapInBackground(TProcess&& process, std::function<void()> onExit);

}  // namespace korvid::platform
