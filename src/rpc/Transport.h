// The byte pipe under a connection: a socket in the server and the client, a
// memory buffer in the tests and the fuzzer.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

#include "platform/Socket.h"

namespace korvid::rpc {

class TTransport {
 public:
  virtual ~TTransport() = default;
  // Reads up to `count` bytes; 0 when the peer closed or after Shutdown.
  // Throws on a transport error.
  virtual size_t Read(void* buf, size_t count) = 0;
  // Waits at most `timeoutMs` (-1: forever) until Read would not block.
  virtual bool WaitReadable(int timeoutMs) = 0;
  // Writes both parts completely, in one system call where the transport can.
  virtual void Write(const void* a, size_t na, const void* b = nullptr, size_t nb = 0) = 0;
  // Ends the connection in both directions; wakes a blocked Read. Any thread.
  virtual void Shutdown() = 0;
  // Whether the peer is known to have closed or dropped the connection,
  // looked at without reading or waiting. False where it cannot be told.
  virtual bool PeerGone() { return false; }
  // Ends the sending direction only, after what is already written.
  virtual void ShutdownWrite() { Shutdown(); }
};

// A connected TCP socket. Shutdown may race with the serving thread; the
// descriptor is closed only when the transport is destroyed.
class TSocketTransport : public TTransport {
 public:
  explicit TSocketTransport(platform::TSocket socket) : socket_(std::move(socket)) {}
  size_t Read(void* buf, size_t count) override { return socket_.Read(buf, count); }
  bool WaitReadable(int timeoutMs) override { return socket_.WaitReadable(timeoutMs); }
  void Write(const void* a, size_t na, const void* b = nullptr, size_t nb = 0) override {
    socket_.Write(a, na, b, nb);
  }
  void Shutdown() override { socket_.Shutdown(); }
  void ShutdownWrite() override { socket_.ShutdownWrite(); }
  bool PeerGone() override { return socket_.PeerGone(); }
  platform::TSocket& Socket() { return socket_; }

 private:
  platform::TSocket socket_;
};

}  // namespace korvid::rpc
