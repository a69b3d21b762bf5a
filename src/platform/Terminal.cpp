/*
 * Lets the client count Ctrl-C presses and take them one at a time.
 */
#include "platform/Terminal.h"

#include "platform/OsPrimitives.h"

namespace korvid::platform {

void CatchInterrupt() {
  os::UseSignals(os::KSignalUse::CountInterrupts);
}

bool TakeInterrupt() {
  return os::TakeCountedInterrupt();
}

}  // namespace korvid::platform
