// The background collection of detached children, shared by the process
// implementations of every host: it needs only HasExited and TryWaitProcess.
#pragma once

#include <functional>

#include "platform/Process.h"

namespace korvid::platform {

// One background thread collects the process once it has ended, after
// running `onExit` (when given) while the process is not yet collected.
void ReapInBackground(const TProcess& process, std::function<void()> onExit);

}  // namespace korvid::platform
