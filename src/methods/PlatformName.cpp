/*
 * Maps a build platform to the name a server reports, and decides which client platforms that
 * server accepts.
 */
#include "methods/PlatformName.h"

#include "platform/Bitness.h"
#include "rpc/Product.h"

namespace korvid::methods {

std::string ServerPlatformFor(const std::string& buildPlatform, bool wow64) {
  if (buildPlatform == "Win32" && wow64) return "Win64";
  return buildPlatform;
}

bool ServesPlatform(const std::string& serverPlatform, const std::string& clientPlatform) {
  if (clientPlatform == serverPlatform || clientPlatform == "Android" ||
      clientPlatform == "Android64") {
    return true;
  }
  // A Win32 build on 64-bit Windows reports "Win64" and so accepts Win32 clients, while a plain
  // Win32 server refuses Win64 ones.
  return serverPlatform == "Win64" && clientPlatform == "Win32";
}

std::string ThisServerPlatform() {
  return ServerPlatformFor(rpc::kPlatformName, platform::IsWow64());
}

}  // namespace korvid::methods
