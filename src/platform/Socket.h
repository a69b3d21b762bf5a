// TCP sockets: a listener on every local address, accepted and connected
// streams. Every descriptor is close-on-exec, EINTR is retried, writes never
// raise SIGPIPE. Errors are EOSError naming the operation and the peer/port.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Error.h"
#include "platform/Pipe.h"

namespace korvid::platform {

// One connected TCP stream. Move-only; closes its descriptor when destroyed.
// Read/Write belong to one thread; Shutdown may be called from any thread to
// wake a blocked reader (the descriptor stays open until Close).
class TSocket {
 public:
  TSocket() = default;
  explicit TSocket(TNativeHandle fd) : fd_(fd) {}
  ~TSocket();
  TSocket(TSocket&& other) noexcept;
  TSocket& operator=(TSocket&& other) noexcept;
  TSocket(const TSocket&) = delete;
  TSocket& operator=(const TSocket&) = delete;

  bool Valid() const { return fd_ != kNoHandle; }
  TNativeHandle Handle() const { return fd_; }

  // Reads up to `count` bytes; 0 when the peer closed or after Shutdown.
  size_t Read(void* buf, size_t count);
  // Waits at most `timeoutMs` (-1: forever) until Read would not block.
  bool WaitReadable(int timeoutMs);
  // Whether the peer has closed or dropped the connection, without reading
  // or waiting (bytes still to be read do not count).
  bool PeerGone() const;
  // Writes everything; the two-part form sends both buffers in one system call.
  void Write(const void* buf, size_t count);
  void Write(const void* a, size_t na, const void* b, size_t nb);

  void SetNoDelay();
  void SetKeepAlive();
  // A write that moves no byte for `timeoutMs` fails (0: waits for ever).
  void SetSendTimeout(int timeoutMs);
  // Both directions; pending and future reads return 0, writes fail.
  void Shutdown();
  // Sends the end of the stream after what is queued; reading goes on.
  void ShutdownWrite();
  void Close();
  // "address:port" of the peer ("[v6]:port" for IPv6); "peer" when unknown.
  std::string PeerAddress() const;
  // The peer's address alone, without port or brackets; empty when unknown.
  std::string PeerHost() const;

 private:
  TNativeHandle fd_ = kNoHandle;
  int sendTimeoutMs_ = 0;
};

// A listening socket on every local address (IPv6 with IPv4 mapped when the
// host has IPv6, else IPv4 only), or on one given address.
class TListener {
 public:
  TListener() = default;
  ~TListener();
  TListener(const TListener&) = delete;
  TListener& operator=(const TListener&) = delete;

  // Throws EOSError "Cannot listen on port N: ..." (port in use, no rights).
  // A non-empty `address` (IPv4 or IPv6, brackets allowed, or a host name)
  // limits the listener to that address; "Cannot listen on ADDRESS port N".
  void Listen(int port, const std::string& address = "");
  int Port() const { return port_; }
  // Blocks until a connection arrives; an invalid socket once Stop was called.
  TSocket Accept();
  // Wakes a blocked Accept and refuses further connections. Any thread.
  void Stop();

 private:
  TNativeHandle fd_ = kNoHandle;
  int port_ = 0;
  std::atomic<bool> stopped_{false};
};

// Connects to host:port within `timeoutMs`; throws EOSError naming the peer.
TSocket ConnectTcp(const std::string& host, int port, int timeoutMs);
// The same from the local address `from` (an address of this host).
TSocket ConnectTcpFrom(const std::string& from, const std::string& host, int port, int timeoutMs);

// Drops the connection of a socket known only by its handle (both directions
// shut down). Returns false when the handle is not a socket.
bool DisconnectSocket(TNativeHandle handle);

}  // namespace korvid::platform
