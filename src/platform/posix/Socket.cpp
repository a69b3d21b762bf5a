/*
 * Wraps POSIX TCP sockets. TSocket reads, writes, waits on and shuts down one connection.
 * TListener binds, listens and accepts connections. Connect resolves a host and tries each of its
 * addresses in turn. Failures become PosixError, with a context naming the peer or address; a read
 * instead treats a reset connection as its end. Accept polls in 200 ms steps so that Stop, called
 * from another thread, ends it. Every socket made here is close-on-exec.
 */
#include "platform/Socket.h"
#include "platform/OsPrimitives.h"
#include "platform/posix/PosixError.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

namespace korvid::platform {

namespace {

// Resets the handle to kNoHandle, so a second call does nothing.
void CloseFd(TNativeHandle& fd) {
  if (fd != kNoHandle) {
    ::close(static_cast<int>(fd));
    fd = kNoHandle;
  }
}

// The host buffer fits the longer IPv6 text; the bool tells EndpointText the host is IPv6. Any
// family other than IPv4 or IPv6 gives "".
std::string SockaddrText(const sockaddr* sa) {
  char host[INET6_ADDRSTRLEN] = "";
  if (sa->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    // The port is stored in network byte order.
    return os::EndpointText(host, false, ntohs(in->sin_port));
  }
  if (sa->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    return os::EndpointText(host, true, ntohs(in6->sin6_port));
  }
  return "";
}

// A failing setsockopt is ignored; the caller goes on without the option.
void SetIntOption(int fd, int level, int name, int value) {
  ::setsockopt(fd, level, name, &value, sizeof value);
}

}  // namespace

// ---- TSocket ----------------------------------------------------------------

size_t TSocket::Read(void* buf, size_t count) {
  // Returns the byte count, or 0 at the end of the connection. EINTR is retried, and any error not
  // listed below throws.
  for (;;) {
    ssize_t n = ::recv(static_cast<int>(fd_), buf, count, 0);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    // A reset by the peer is an end of the connection like any other.
    if (errno == ECONNRESET || errno == ENOTCONN || errno == ETIMEDOUT) return 0;
    throw PosixError("Cannot read from " + PeerAddress(), errno);
  }
}

bool TSocket::WaitReadable(int timeoutMs) {
  pollfd p{static_cast<int>(fd_), POLLIN, 0};
  // The deadline is fixed once, so a poll restarted after EINTR waits only the time left. For
  // example, with 1000 ms and an interruption at 300 ms, the next poll waits about 700 ms. A zero
  // or negative timeoutMs goes to poll unchanged: zero checks once, negative waits without limit.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int wait = timeoutMs;
    if (timeoutMs > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    int r = ::poll(&p, 1, wait);
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) throw PosixError("Cannot wait for " + PeerAddress(), errno);
  }
}

// A non-blocking check that reads no data. POLLRDHUP reports that the peer closed its writing
// side, and hang-up or error flags count as gone too. A closed socket always counts as gone.
bool TSocket::PeerGone() const {
  if (fd_ == kNoHandle) return true;
  pollfd p{static_cast<int>(fd_), POLLRDHUP, 0};
  int r;
  do {
    r = ::poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  return r > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void TSocket::Write(const void* buf, size_t count) {
  Write(buf, count, nullptr, 0);
}

// Both buffers go out in one sendmsg, and the loop runs until every byte is sent. Example: with
// na=10, nb=5 and 12 bytes accepted, the first buffer is used up with 2 left over, so the second
// buffer moves on 2 bytes to 3 remaining. Empty buffers are skipped; two empty ones return at
// once. MSG_NOSIGNAL turns a broken connection into an EPIPE error instead of SIGPIPE.
void TSocket::Write(const void* a, size_t na, const void* b, size_t nb) {
  iovec iov[2] = {{const_cast<void*>(a), na}, {const_cast<void*>(b), nb}};
  int first = 0;
  while (first < 2) {
    if (iov[first].iov_len == 0) {
      ++first;
      continue;
    }
    msghdr msg{};
    msg.msg_iov = iov + first;
    msg.msg_iovlen = static_cast<size_t>(2 - first);
    ssize_t n = ::sendmsg(static_cast<int>(fd_), &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      // With SO_SNDTIMEO set, a send that times out fails with EAGAIN, and it is reported as
      // ETIMEDOUT. The seconds use integer division: 1500 ms shows as 1.
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && sendTimeoutMs_ > 0) {
        // The send time-out passed without a single byte accepted.
        throw PosixError("Cannot write to " + PeerAddress() + ", no progress for " +
                             std::to_string(sendTimeoutMs_ / 1000) + " seconds",
                         ETIMEDOUT);
      }
      throw PosixError("Cannot write to " + PeerAddress(), errno);
    }
    size_t done = static_cast<size_t>(n);
    while (first < 2 && done >= iov[first].iov_len) {
      done -= iov[first].iov_len;
      iov[first].iov_len = 0;
      ++first;
    }
    if (first < 2) {
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + done;
      iov[first].iov_len -= done;
    }
  }
}

void TSocket::SetNoDelay() {
  SetIntOption(static_cast<int>(fd_), IPPROTO_TCP, TCP_NODELAY, 1);
}

void TSocket::SetKeepAlive() {
  SetIntOption(static_cast<int>(fd_), SOL_SOCKET, SO_KEEPALIVE, 1);
}

// The time-out is split into seconds and microseconds: 2500 ms becomes 2 s and 500000 µs.
// sendTimeoutMs_ changes only when the option was accepted, so Write's check matches the socket. A
// zero timeval means no time-out for SO_SNDTIMEO.
void TSocket::SetSendTimeout(int timeoutMs) {
  timeval tv{};
  tv.tv_sec = timeoutMs / 1000;
  tv.tv_usec = (timeoutMs % 1000) * 1000;
  if (::setsockopt(static_cast<int>(fd_), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0) {
    sendTimeoutMs_ = timeoutMs;
  }
}

void TSocket::Shutdown() {
  if (fd_ != kNoHandle) ::shutdown(static_cast<int>(fd_), SHUT_RDWR);
}

void TSocket::ShutdownWrite() {
  if (fd_ != kNoHandle) ::shutdown(static_cast<int>(fd_), SHUT_WR);
}

void TSocket::Close() {
  // The connection ends with the close even when a child started meanwhile
  // still holds a copy of the descriptor (until its exec closes it).
  if (fd_ != kNoHandle) ::shutdown(static_cast<int>(fd_), SHUT_RDWR);
  CloseFd(fd_);
}

// Gives "" when getpeername fails, for example on a socket with no peer.
std::string os::PeerEndpoint(TNativeHandle socket) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    return "";
  }
  return SockaddrText(reinterpret_cast<sockaddr*>(&ss));
}

// ---- TListener ----------------------------------------------------------------

TListener::~TListener() {
  CloseFd(fd_);
}

namespace {

// A socket bound to every address: IPv6 with IPv4 mapped, or IPv4 alone on a
// host without IPv6.
int BindAny(int port, const std::string& context) {
  // IPV6_V6ONLY off lets IPv4 clients arrive on the same socket as IPv4-mapped addresses.
  // SO_REUSEADDR lets a restarted server bind a port that still has connections in TIME_WAIT.
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    SetIntOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
    SetIntOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, 0);
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_addr = in6addr_any;
    a6.sin6_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a6), sizeof a6) == 0) return fd;
    // errno is saved before close, which may change it.
    int err = errno;
    ::close(fd);
    // Only a host without IPv6 falls back to IPv4; a port in use is final.
    if (err != EADDRNOTAVAIL && err != EAFNOSUPPORT) throw PosixError(context, err);
  }
  // Reached when no IPv6 socket could be made, or its bind failed for lack of IPv6 support.
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw PosixError(context, errno);
  SetIntOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
  sockaddr_in a4{};
  a4.sin_family = AF_INET;
  a4.sin_addr.s_addr = htonl(INADDR_ANY);
  a4.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a4), sizeof a4) != 0) {
    int err = errno;
    ::close(fd);
    throw PosixError(context, err);
  }
  return fd;
}

// Lets TAddrList free the getaddrinfo list on every exit path, throws included.
struct TFreeAddrInfo {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using TAddrList = std::unique_ptr<addrinfo, TFreeAddrInfo>;

// The addresses `host` stands for; "[v6]" loses its brackets.
TAddrList Resolve(std::string host, int port, int flags, const std::string& context) {
  // "[::1]" becomes "::1"; a single bracket is left as it is.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  // An embedded NUL would cut c_str() short, so such a host is rejected, as is a port outside
  // 0..65535.
  if (host.find('\0') != std::string::npos || port < 0 || port > 65535) {
    throw PosixError(context, EINVAL);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICSERV passes the port as digits, with no service-name lookup. Callers add AI_PASSIVE
  // for local addresses.
  hints.ai_flags = flags | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  int gai = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  // EAI_SYSTEM puts the real cause in errno; other codes carry gai_strerror's text.
  if (gai == EAI_SYSTEM) throw PosixError(context, errno);
  if (gai != 0) throw EOSError(context, KOSErrorKind::Other, ::gai_strerror(gai), gai);
  return TAddrList(list);
}

// A socket bound to one address.
int BindOne(const std::string& address, int port, const std::string& context) {
  // Only the first resolved address is bound.
  TAddrList list = Resolve(address, port, AI_PASSIVE, context);
  int fd = ::socket(list->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw PosixError(context, errno);
  SetIntOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
  // An IPv6 address set here takes IPv6 alone, unlike BindAny.
  if (list->ai_family == AF_INET6) SetIntOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, 1);
  if (::bind(fd, list->ai_addr, list->ai_addrlen) != 0) {
    const int err = errno;
    ::close(fd);
    throw PosixError(context, err);
  }
  return fd;
}

}  // namespace

void TListener::Listen(int port, const std::string& address) {
  const std::string context = address.empty()
                                  ? "Cannot listen on port " + std::to_string(port)
                                  : "Cannot listen on " + address + " port " + std::to_string(port);
  // Port 0 is accepted, and the system then picks the port.
  if (port < 0 || port > 65535) throw PosixError(context, EINVAL);
  int fd = address.empty() ? BindAny(port, context) : BindOne(address, port, context);
  if (::listen(fd, SOMAXCONN) != 0) {
    int err = errno;
    ::close(fd);
    throw PosixError(context, err);
  }
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  // The port read back from the socket, so Listen(0) records the port the system chose.
  port_ = ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                                   : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  fd_ = fd;
}

TSocket TListener::Accept() {
  // Returns an empty TSocket once stopped_ is set.
  while (!stopped_) {
    pollfd p{static_cast<int>(fd_), POLLIN, 0};
    // The poll time-out only bounds how long a Stop can go unnoticed.
    int r = ::poll(&p, 1, 200);
    // A time-out and a poll error both loop back and check stopped_ again.
    if (r <= 0 || stopped_) continue;
    int fd = ::accept4(static_cast<int>(fd_), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      // A connection accepted after Stop is closed, not handed out.
      if (stopped_) {
        ::close(fd);
        break;
      }
      return TSocket(fd);
    }
    // These errors say descriptors or memory ran out; the 100 ms pause keeps the loop from
    // spinning.
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      // Out of descriptors: let running sessions end some before trying again.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // EINTR, ECONNABORTED, EAGAIN and the like: try again.
  }
  return TSocket();
}

void TListener::Stop() {
  stopped_ = true;
  // stopped_ is set before the shutdown, so Accept notices it at its next check, at the latest
  // after one 200 ms poll.
  if (fd_ != kNoHandle) ::shutdown(static_cast<int>(fd_), SHUT_RDWR);
}

// ---- Connecting --------------------------------------------------------------

namespace {

// Each resolved address is tried in order. With a `from` address, only addresses of its family are
// tried, and the socket is bound to it first. The connect is non-blocking and bounded by
// timeoutMs. If every address fails, the last errno is thrown; it stays ECONNREFUSED when no
// address was tried.
TSocket Connect(const std::string* from, const std::string& host, int port, int timeoutMs) {
  const std::string context = "Cannot connect to " + host + ":" + std::to_string(port);
  TAddrList list = Resolve(host, port, 0, context);
  // The local address is resolved with port 0, so the system picks the local port.
  TAddrList local = from ? Resolve(*from, 0, AI_PASSIVE, context + " from " + *from) : TAddrList();
  int lastErr = ECONNREFUSED;
  for (const addrinfo* ai = list.get(); ai; ai = ai->ai_next) {
    if (local && local->ai_family != ai->ai_family) continue;
    int fd =
        ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
      lastErr = errno;
      continue;
    }
    int r = local ? ::bind(fd, local->ai_addr, local->ai_addrlen) : 0;
    if (r == 0) r = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    // A pending connect is awaited by polling for writability. A poll time-out becomes ETIMEDOUT;
    // otherwise SO_ERROR holds the outcome of the connect.
    if (r != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int pr;
      do {
        pr = ::poll(&p, 1, timeoutMs);
      } while (pr < 0 && errno == EINTR);
      if (pr == 0) {
        errno = ETIMEDOUT;
      } else if (pr > 0) {
        int soErr = 0;
        socklen_t len = sizeof soErr;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len);
        r = soErr == 0 ? 0 : -1;
        errno = soErr;
      }
    }
    if (r == 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      TSocket s(fd);
      s.SetNoDelay();
      return s;
    }
    lastErr = errno;
    ::close(fd);
  }
  throw PosixError(context, lastErr);
}

}  // namespace

TSocket ConnectTcp(const std::string& host, int port, int timeoutMs) {
  return Connect(nullptr, host, port, timeoutMs);
}

TSocket ConnectTcpFrom(const std::string& from, const std::string& host, int port, int timeoutMs) {
  return Connect(&from, host, port, timeoutMs);
}

// Shuts down both directions without closing the handle; true when shutdown succeeded.
bool DisconnectSocket(TNativeHandle handle) {
  return ::shutdown(static_cast<int>(handle), SHUT_RDWR) == 0;
}

}  // namespace korvid::platform
