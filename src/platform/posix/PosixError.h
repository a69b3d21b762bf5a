// The POSIX edge of the error path: errno values become EOSError here and
// nowhere else.
#pragma once

#include <string>

#include "platform/Error.h"

namespace korvid::platform {

// strerror of the number.
std::string SystemErrorText(int err);
// The portable kind of an errno value.
KOSErrorKind KindOfErrno(int err);
// "<context>: <strerror>" with the kind of `err`.
EOSError PosixError(const std::string& context, int err);
// A lock that could not be had: EWOULDBLOCK is another process holding the
// file, any other number keeps its own kind.
EOSError LockError(const std::string& context, int err);

// Whether this process ignores SIGPIPE for good (the server does from its
// start): a write to a vanished reader then fails with EPIPE by itself, and
// pipe writes need not hold the signal off around each write.
bool BrokenPipeIgnored();

}  // namespace korvid::platform
