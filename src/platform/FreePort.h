// Free TCP port probe.
#pragma once

#include <cstdint>

namespace korvid::platform {

// Binds a TCP socket to 0.0.0.0 port 0, reads the port the system chose and
// closes the socket. 0 on any failure. Nothing reserves the port afterwards.
uint16_t ProbeFreeTcpPort();

}  // namespace korvid::platform
