// Winsock for the Windows sources of the platform layer: started once per
// process before the first socket, and its error codes as EOSError.
#pragma once

#include <string>

#include "platform/Error.h"

namespace korvid::platform::win {

// Starts Winsock 2.2 once for the whole process (later calls return at
// once); throws EOSError when the system refuses.
void StartWinsock();
// "<context>: <system text>" for a Winsock error code.
EOSError SocketError(const std::string& context, int code);
// The same for the calling thread's WSAGetLastError().
EOSError LastSocketError(const std::string& context);

}  // namespace korvid::platform::win
