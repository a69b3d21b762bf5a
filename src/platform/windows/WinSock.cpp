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

// The texts of the failures a network peer meets every day, worded as on the
// other builds so that messages and their readers stay the same everywhere.
const char* CommonSocketText(int code) {
  switch (code) {
    case WSAEADDRINUSE:
      return "Address already in use";
    case WSAEADDRNOTAVAIL:
      return "Cannot assign requested address";
    case WSAECONNREFUSED:
      return "Connection refused";
    case WSAECONNRESET:
      return "Connection reset by peer";
    case WSAECONNABORTED:
      return "Software caused connection abort";
    case WSAETIMEDOUT:
      return "Connection timed out";
    case WSAENETUNREACH:
      return "Network is unreachable";
    case WSAEHOSTUNREACH:
      return "No route to host";
    case WSAEINVAL:
      return "Invalid argument";
    case WSAEACCES:
      return "Permission denied";
    case WSAEAFNOSUPPORT:
      return "Address family not supported by protocol";
    case WSAHOST_NOT_FOUND:
      return "Name or service not known";
    case WSATRY_AGAIN:
      return "Temporary failure in name resolution";
    default:
      return nullptr;
  }
}

}  // namespace

void StartWinsock() {
  // A failed start throws out of the initialiser; the next call tries again.
  static const TWinsock winsock;
  (void)winsock;
}

EOSError SocketError(const std::string& context, int code) {
  const char* text = CommonSocketText(code);
  if (text == nullptr) return WinError(context, static_cast<uint32_t>(code));
  return EOSError(context, KindOfError(static_cast<uint32_t>(code)), text, code);
}

EOSError LastSocketError(const std::string& context) {
  return SocketError(context, ::WSAGetLastError());
}

}  // namespace korvid::platform::win
