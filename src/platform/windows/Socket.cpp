#include "platform/Socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/OsPrimitives.h"
#include "platform/windows/WinSock.h"
#include "platform/windows/WinText.h"

namespace korvid::platform {

namespace {

// How long a blocked Read, WaitReadable or Accept may go without noticing a
// Shutdown or Stop from another thread (the system need not wake it).
constexpr int kNoticeMs = 200;

SOCKET Sock(TNativeHandle handle) {
  return static_cast<SOCKET>(handle);
}

// Connections shut down through Shutdown or DisconnectSocket: their readers
// end at once, whatever the system's wake-up does. Close forgets the handle.
class TShutSet {
 public:
  void Add(TNativeHandle h) {
    std::lock_guard<std::mutex> g(lock_);
    handles_.insert(h);
  }
  void Remove(TNativeHandle h) {
    std::lock_guard<std::mutex> g(lock_);
    handles_.erase(h);
  }
  bool Has(TNativeHandle h) {
    std::lock_guard<std::mutex> g(lock_);
    return handles_.count(h) != 0;
  }

 private:
  std::mutex lock_;
  std::set<TNativeHandle> handles_;
};

TShutSet& Shut() {
  // Never destroyed: sockets may still close while the process ends.
  static auto* set = new TShutSet;
  return *set;
}

void CloseSocket(TNativeHandle& fd) {
  if (fd != kNoHandle) {
    Shut().Remove(fd);
    ::closesocket(Sock(fd));
    fd = kNoHandle;
  }
}

// A fresh socket that no child process inherits; INVALID_SOCKET on failure.
SOCKET NewSocket(int family) {
  return ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

// Waits at most `timeoutMs` (0: just look) until the socket is readable, hung
// up or failed: WSAPoll's result (1, 0 on time-out, negative on error).
int PollIn(TNativeHandle fd, int timeoutMs, short* revents = nullptr) {
  WSAPOLLFD p{};
  p.fd = Sock(fd);
  p.events = POLLRDNORM;
  const int r = ::WSAPoll(&p, 1, timeoutMs);
  if (revents) *revents = r > 0 ? p.revents : 0;
  return r;
}

std::string SockaddrText(const sockaddr* sa) {
  char host[INET6_ADDRSTRLEN] = "";
  if (sa->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    return os::EndpointText(host, false, ntohs(in->sin_port));
  }
  if (sa->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    return os::EndpointText(host, true, ntohs(in6->sin6_port));
  }
  return "";
}

void SetIntOption(SOCKET s, int level, int name, int value) {
  ::setsockopt(s, level, name, reinterpret_cast<const char*>(&value), sizeof value);
}

bool IsConnectionEnd(int err) {
  return err == WSAECONNRESET || err == WSAECONNABORTED || err == WSAENOTCONN ||
         err == WSAETIMEDOUT || err == WSAESHUTDOWN || err == WSAENETRESET;
}

}  // namespace

// ---- TSocket ----------------------------------------------------------------

size_t TSocket::Read(void* buf, size_t count) {
  const int want = count > INT_MAX ? INT_MAX : static_cast<int>(count);
  for (;;) {
    if (Shut().Has(fd_)) return 0;
    // An error of the wait shows again in recv.
    if (PollIn(fd_, kNoticeMs) == 0) continue;
    const int n = ::recv(Sock(fd_), static_cast<char*>(buf), want, 0);
    if (n >= 0) return static_cast<size_t>(n);
    const int err = ::WSAGetLastError();
    if (err == WSAEINTR || err == WSAEWOULDBLOCK) continue;
    // A reset by the peer is an end of the connection like any other.
    if (IsConnectionEnd(err)) return 0;
    throw win::SocketError("Cannot read from " + PeerAddress(), err);
  }
}

bool TSocket::WaitReadable(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (Shut().Has(fd_)) return true;
    int wait = kNoticeMs;
    if (timeoutMs >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      wait = static_cast<int>(std::min<long long>(std::max<long long>(left.count(), 0), kNoticeMs));
    }
    const int r = PollIn(fd_, wait);
    if (r > 0) return true;
    if (r < 0) throw win::LastSocketError("Cannot wait for " + PeerAddress());
    if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) return false;
  }
}

bool TSocket::PeerGone() const {
  if (fd_ == kNoHandle || Shut().Has(fd_)) return true;
  short revents = 0;
  if (PollIn(fd_, 0, &revents) <= 0) return false;
  if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return true;
  if ((revents & POLLRDNORM) == 0) return false;
  // Readable: either bytes wait (the peer is still there) or the end of the
  // stream, which a one-byte look tells apart without consuming anything.
  char byte = 0;
  const int n = ::recv(Sock(fd_), &byte, 1, MSG_PEEK);
  if (n > 0) return false;
  return n == 0 || IsConnectionEnd(::WSAGetLastError());
}

void TSocket::Write(const void* buf, size_t count) {
  Write(buf, count, nullptr, 0);
}

void TSocket::Write(const void* a, size_t na, const void* b, size_t nb) {
  const char* base[2] = {static_cast<const char*>(a), static_cast<const char*>(b)};
  size_t left[2] = {na, nb};
  // One call carries at most this much of each part.
  constexpr size_t kMaxPart = size_t{1} << 30;
  int first = 0;
  while (first < 2) {
    if (left[first] == 0) {
      ++first;
      continue;
    }
    WSABUF bufs[2];
    DWORD nbufs = 0;
    for (int i = first; i < 2; ++i) {
      if (left[i] == 0) continue;
      bufs[nbufs].buf = const_cast<char*>(base[i]);
      bufs[nbufs].len = static_cast<ULONG>(std::min(left[i], kMaxPart));
      ++nbufs;
    }
    DWORD sent = 0;
    if (::WSASend(Sock(fd_), bufs, nbufs, &sent, 0, nullptr, nullptr) != 0) {
      const int err = ::WSAGetLastError();
      if (err == WSAEINTR) continue;
      if ((err == WSAETIMEDOUT || err == WSAEWOULDBLOCK) && sendTimeoutMs_ > 0) {
        // The send time-out passed without a single byte accepted.
        throw win::SocketError("Cannot write to " + PeerAddress() + ", no progress for " +
                                   std::to_string(sendTimeoutMs_ / 1000) + " seconds",
                               WSAETIMEDOUT);
      }
      throw win::SocketError("Cannot write to " + PeerAddress(), err);
    }
    size_t done = sent;
    while (first < 2 && done >= left[first]) {
      done -= left[first];
      left[first] = 0;
      ++first;
    }
    if (first < 2) {
      base[first] += done;
      left[first] -= done;
    }
  }
}

void TSocket::SetNoDelay() {
  SetIntOption(Sock(fd_), IPPROTO_TCP, TCP_NODELAY, 1);
}

void TSocket::SetKeepAlive() {
  SetIntOption(Sock(fd_), SOL_SOCKET, SO_KEEPALIVE, 1);
}

void TSocket::SetSendTimeout(int timeoutMs) {
  const DWORD ms = timeoutMs > 0 ? static_cast<DWORD>(timeoutMs) : 0;
  if (::setsockopt(Sock(fd_), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms),
                   sizeof ms) == 0) {
    sendTimeoutMs_ = timeoutMs;
  }
}

void TSocket::Shutdown() {
  if (fd_ == kNoHandle) return;
  Shut().Add(fd_);
  ::shutdown(Sock(fd_), SD_BOTH);
}

void TSocket::ShutdownWrite() {
  if (fd_ != kNoHandle) ::shutdown(Sock(fd_), SD_SEND);
}

void TSocket::Close() {
  CloseSocket(fd_);
}

std::string os::PeerEndpoint(TNativeHandle socket) {
  sockaddr_storage ss{};
  int len = sizeof ss;
  if (::getpeername(Sock(socket), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  return SockaddrText(reinterpret_cast<sockaddr*>(&ss));
}

// ---- TListener ----------------------------------------------------------------

TListener::~TListener() {
  CloseSocket(fd_);
}

namespace {

struct TFreeAddrInfo {
  void operator()(ADDRINFOW* list) const { ::FreeAddrInfoW(list); }
};
using TAddrList = std::unique_ptr<ADDRINFOW, TFreeAddrInfo>;

// A socket bound to every address: IPv6 with IPv4 mapped, or IPv4 alone on a
// host without IPv6. No address reuse option: on Windows it would let a
// second listener take a port in use.
SOCKET BindAny(int port, const std::string& context) {
  SOCKET s = NewSocket(AF_INET6);
  if (s != INVALID_SOCKET) {
    SetIntOption(s, IPPROTO_IPV6, IPV6_V6ONLY, 0);
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_addr = in6addr_any;
    a6.sin6_port = htons(static_cast<uint16_t>(port));
    if (::bind(s, reinterpret_cast<sockaddr*>(&a6), sizeof a6) == 0) return s;
    const int err = ::WSAGetLastError();
    ::closesocket(s);
    // Only a host without IPv6 falls back to IPv4; a port in use is final.
    if (err != WSAEADDRNOTAVAIL && err != WSAEAFNOSUPPORT) throw win::SocketError(context, err);
  }
  s = NewSocket(AF_INET);
  if (s == INVALID_SOCKET) throw win::LastSocketError(context);
  sockaddr_in a4{};
  a4.sin_family = AF_INET;
  a4.sin_addr.s_addr = htonl(INADDR_ANY);
  a4.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(s, reinterpret_cast<sockaddr*>(&a4), sizeof a4) != 0) {
    const int err = ::WSAGetLastError();
    ::closesocket(s);
    throw win::SocketError(context, err);
  }
  return s;
}

// The addresses `host` stands for; "[v6]" loses its brackets.
TAddrList Resolve(std::string host, int port, int flags, const std::string& context) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host.find('\0') != std::string::npos || port < 0 || port > 65535) {
    throw win::SocketError(context, WSAEINVAL);
  }
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags | AI_NUMERICSERV;
  ADDRINFOW* list = nullptr;
  const std::wstring service = win::Widen(std::to_string(port));
  const int r = ::GetAddrInfoW(win::Widen(host).c_str(), service.c_str(), &hints, &list);
  if (r != 0) throw win::SocketError(context, r);
  return TAddrList(list);
}

// A socket bound to one address.
SOCKET BindOne(const std::string& address, int port, const std::string& context) {
  TAddrList list = Resolve(address, port, AI_PASSIVE, context);
  const SOCKET s = NewSocket(list->ai_family);
  if (s == INVALID_SOCKET) throw win::LastSocketError(context);
  if (list->ai_family == AF_INET6) SetIntOption(s, IPPROTO_IPV6, IPV6_V6ONLY, 1);
  if (::bind(s, list->ai_addr, static_cast<int>(list->ai_addrlen)) != 0) {
    const int err = ::WSAGetLastError();
    ::closesocket(s);
    throw win::SocketError(context, err);
  }
  return s;
}

}  // namespace

void TListener::Listen(int port, const std::string& address) {
  const std::string context = address.empty()
                                  ? "Cannot listen on port " + std::to_string(port)
                                  : "Cannot listen on " + address + " port " + std::to_string(port);
  if (port < 0 || port > 65535) throw win::SocketError(context, WSAEINVAL);
  win::StartWinsock();
  const SOCKET s = address.empty() ? BindAny(port, context) : BindOne(address, port, context);
  if (::listen(s, SOMAXCONN) != 0) {
    const int err = ::WSAGetLastError();
    ::closesocket(s);
    throw win::SocketError(context, err);
  }
  sockaddr_storage ss{};
  int len = sizeof ss;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len);
  port_ = ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                                   : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  fd_ = static_cast<TNativeHandle>(s);
}

TSocket TListener::Accept() {
  while (!stopped_) {
    // The poll time-out only bounds how long a Stop can go unnoticed.
    const int ready = PollIn(fd_, kNoticeMs);
    if (ready < 0) std::this_thread::sleep_for(std::chrono::milliseconds(kNoticeMs));
    if (ready <= 0 || stopped_) continue;
    const SOCKET s = ::accept(Sock(fd_), nullptr, nullptr);
    if (s != INVALID_SOCKET) {
      if (stopped_) {
        ::closesocket(s);
        break;
      }
      ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
      Shut().Remove(static_cast<TNativeHandle>(s));
      return TSocket(static_cast<TNativeHandle>(s));
    }
    const int err = ::WSAGetLastError();
    if (err == WSAEMFILE || err == WSAENOBUFS) {
      // Out of sockets: let running sessions end some before trying again.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // WSAECONNRESET, WSAEWOULDBLOCK and the like: try again.
  }
  return TSocket();
}

void TListener::Stop() {
  // Accept notices within its poll time-out; a listening socket cannot be
  // shut down on this system.
  stopped_ = true;
}

// ---- Connecting --------------------------------------------------------------

namespace {

// Completes a non-blocking connect within `timeoutMs` (negative: no limit);
// 0 or the Winsock error.
int FinishConnect(SOCKET s, int timeoutMs) {
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s, &writable);
  FD_SET(s, &failed);
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  const int r = ::select(0, nullptr, &writable, &failed, timeoutMs < 0 ? nullptr : &tv);
  if (r == 0) return WSAETIMEDOUT;
  if (r < 0) return ::WSAGetLastError();
  int soErr = 0;
  int len = sizeof soErr;
  ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr), &len);
  if (soErr == 0 && FD_ISSET(s, &failed)) soErr = WSAECONNREFUSED;
  return soErr;
}

// Connects one fresh socket to `to` (from `local` when given); 0 or the
// Winsock error, `out` holding the connected socket.
int TryConnect(const ADDRINFOW* to, const ADDRINFOW* local, int timeoutMs, SOCKET& out) {
  const SOCKET s = NewSocket(to->ai_family);
  if (s == INVALID_SOCKET) return ::WSAGetLastError();
  u_long nonBlocking = 1;
  ::ioctlsocket(s, FIONBIO, &nonBlocking);
  int err = 0;
  if (local && ::bind(s, local->ai_addr, static_cast<int>(local->ai_addrlen)) != 0) {
    err = ::WSAGetLastError();
  } else if (::connect(s, to->ai_addr, static_cast<int>(to->ai_addrlen)) != 0) {
    err = ::WSAGetLastError();
    if (err == WSAEWOULDBLOCK) err = FinishConnect(s, timeoutMs);
  }
  if (err != 0) {
    ::closesocket(s);
    return err;
  }
  nonBlocking = 0;
  ::ioctlsocket(s, FIONBIO, &nonBlocking);
  out = s;
  return 0;
}

TSocket Connect(const std::string* from, const std::string& host, int port, int timeoutMs) {
  const std::string context = "Cannot connect to " + host + ":" + std::to_string(port);
  win::StartWinsock();
  TAddrList list = Resolve(host, port, 0, context);
  TAddrList local = from ? Resolve(*from, 0, AI_PASSIVE, context + " from " + *from) : TAddrList();
  int lastErr = WSAECONNREFUSED;
  for (const ADDRINFOW* ai = list.get(); ai; ai = ai->ai_next) {
    if (local && local->ai_family != ai->ai_family) continue;
    SOCKET s = INVALID_SOCKET;
    lastErr = TryConnect(ai, local.get(), timeoutMs, s);
    if (lastErr == 0) {
      Shut().Remove(static_cast<TNativeHandle>(s));
      TSocket socket(static_cast<TNativeHandle>(s));
      socket.SetNoDelay();
      return socket;
    }
  }
  throw win::SocketError(context, lastErr);
}

}  // namespace

TSocket ConnectTcp(const std::string& host, int port, int timeoutMs) {
  return Connect(nullptr, host, port, timeoutMs);
}

TSocket ConnectTcpFrom(const std::string& from, const std::string& host, int port, int timeoutMs) {
  return Connect(&from, host, port, timeoutMs);
}

bool DisconnectSocket(TNativeHandle handle) {
  if (::shutdown(Sock(handle), SD_BOTH) != 0) return false;
  Shut().Add(handle);
  return true;
}

}  // namespace korvid::platform
