/*
 * Finds a TCP port that is free at this moment: it binds an IPv4 socket to port 0, reads back the
 * port it got and closes the socket; every failure yields 0.
 */
#include "platform/FreePort.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/windows/WinSock.h"

namespace korvid::platform {

uint16_t ProbeFreeTcpPort() {
  try {
    win::StartWinsock();
  } catch (const EOSError&) {
    return 0;
  }
  const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  // Port 0 makes bind pick a free port, which getsockname then reports.
  addr.sin_port = 0;
  uint16_t port = 0;
  int len = sizeof addr;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::closesocket(s);
  return port;
}

}  // namespace korvid::platform
