#include "platform/windows/WinSock.h"

#include <winsock2.h>

#include "platform/windows/WinError.h"

namespace korvid::platform::win {

namespace {

// Started on first use and never stopped: the process's end releases it.
struct TWinsock {
  TWinsock() {
    WSADATA data{};
    const int r = ::WSAStartup(MAKEWORD(2, 2), &data);
    if (r != 0) throw SocketError("Cannot start Windows Sockets 2.2", r);
  }
};

}  // namespace

void StartWinsock() {
  // A failed start throws out of the initialiser; the next call tries again.
  static const TWinsock winsock;
  (void)winsock;
}

EOSError SocketError(const std::string& context, int code) {
  return WinError(context, static_cast<uint32_t>(code));
}

EOSError LastSocketError(const std::string& context) {
  return SocketError(context, ::WSAGetLastError());
}

}  // namespace korvid::platform::win
