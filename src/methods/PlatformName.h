// The platform value a server reports to VerifyPlatform and Admin.ServerInfo,
// and the client platforms it serves.
#pragma once

#include <string>

namespace korvid::methods {

// The value for a server built for `buildPlatform`: a 32-bit Windows server
// running on 64-bit Windows (`wow64`) reports "Win64".
std::string ServerPlatformFor(const std::string& buildPlatform, bool wow64);
// Whether a server reporting `serverPlatform` serves clients announcing
// `clientPlatform`: its own platform and Android always, and a "Win64"
// server also serves "Win32".
bool ServesPlatform(const std::string& serverPlatform, const std::string& clientPlatform);
// The value of this server: its build's platform and the system it runs on.
std::string ThisServerPlatform();

}  // namespace korvid::methods
