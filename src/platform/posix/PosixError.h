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

}  // namespace korvid::platform
