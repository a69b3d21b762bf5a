// The Windows edge of the error path: GetLastError / WSAGetLastError values
// become EOSError here and nowhere else.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Error.h"

namespace korvid::platform::win {

// The system's text for an error code (FormatMessageW, in UTF-8, without
// the trailing line break).
std::string SystemErrorText(uint32_t code);
// The portable kind of a Windows error code.
KOSErrorKind KindOfError(uint32_t code);
// "<context>: <system text>" with the kind of `code`.
EOSError WinError(const std::string& context, uint32_t code);
// The same for the calling thread's GetLastError().
EOSError LastError(const std::string& context);

}  // namespace korvid::platform::win
