// The byte pipe under a connection: a socket in the server and the client, a
// memory buffer in the tests and the fuzzer.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "platform/Socket.h"

namespace korvid::rpc {

// Nothing (or not a whole message) arrived before the deadline.
class ETimeoutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TTransport {
 public:
  virtual ~TTransport() = default;
  // Reads up to `count` bytes; 0 when the peer closed or after Shutdown.
  // Throws on a transport error.
  virtual size_t Read(void* buf, size_t count) = 0;
  // Waits at most `timeoutMs` (-1: forever) until Read would not block.
  // Over TLS a readable socket may hold only part of a record: a Read that
  // must not block past a point in time is ReadBefore.
  virtual bool WaitReadable(int timeoutMs) = 0;
  // As Read, but never waits past `deadline` (one already passed: takes only
  // what has arrived) and throws ETimeoutError then; a partial TLS record
  // stays buffered for the next read.
  virtual size_t ReadBefore(void* buf, size_t count,
                            std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (!WaitReadable(left.count() > 0 ? static_cast<int>(left.count()) : 0)) {
      throw ETimeoutError("No message arrived in time");
    }
    return Read(buf, count);
  }
  // Writes both parts completely, in one system call where the transport can.
  virtual void Write(const void* a, size_t na, const void* b = nullptr, size_t nb = 0) = 0;
  // Ends the connection in both directions; wakes a blocked Read. Any thread.
  virtual void Shutdown() = 0;
  // Whether the peer is known to have closed or dropped the connection,
  // looked at without reading or waiting. False where it cannot be told.
  virtual bool PeerGone() { return false; }
  // Ends the sending direction only, after what is already written. Only on
  // the thread that reads and writes.
  virtual void ShutdownWrite() { Shutdown(); }
  // Called once by the serving thread before the first Read: a transport that
  // negotiates (TLS) does it here, finishing before `deadline`. False when the
  // peer went away before sending anything. Throws ETimeoutError when nothing
  // arrived in time, another error when the negotiation failed.
  virtual bool Begin(std::chrono::steady_clock::time_point /*deadline*/) { return true; }
  // True when the bytes travel encrypted (after Begin).
  virtual bool Secure() const { return false; }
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
