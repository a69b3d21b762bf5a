#include "platform/PseudoTerminal.h"

#include "platform/Error.h"

namespace korvid::platform {

// A Windows pseudo console (ConPTY) speaks its own protocol to the other
// side; programs are run with pipes there.
TPseudoTerminal OpenPseudoTerminal(int /*rows*/, int /*cols*/, bool /*rawOutput*/) {
  throw EOSError("Cannot open a pseudo-terminal", KOSErrorKind::Other,
                 "programs cannot be run on a terminal on Windows");
}

}  // namespace korvid::platform
