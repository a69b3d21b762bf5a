// An in-memory duplex byte pipe for tests: two transports that read what
// the other writes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include "rpc/Transport.h"

namespace korvid::rpc {

class TMemoryPipe {
 public:
  // Appends under the lock and wakes every waiter; after Close a write throws ERpcError, while
  // bytes already queued stay readable.
  void Write(const void* data, size_t size) {
    std::lock_guard<std::mutex> g(lock_);
    if (closed_) throw ERpcError("Memory pipe closed");
    auto* p = static_cast<const char*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
    ready_.notify_all();
  }
  // Blocks until there is data or a close, then takes up to count bytes: with 10 queued and count
  // 4 it returns 4 and leaves 6; it returns 0 only once the pipe is closed and drained.
  size_t Read(void* buf, size_t count) {
    std::unique_lock<std::mutex> g(lock_);
    ready_.wait(g, [&] { return !bytes_.empty() || closed_; });
    size_t n = std::min(count, bytes_.size());
    std::copy(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(n),
              static_cast<char*>(buf));
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }
  // A negative timeout waits with no limit; otherwise false means neither data nor a close came in
  // time. After a close the answer is true even when empty, and the next Read returns 0.
  bool WaitReadable(int timeoutMs) {
    std::unique_lock<std::mutex> g(lock_);
    auto pred = [&] { return !bytes_.empty() || closed_; };
    if (timeoutMs < 0) {
      ready_.wait(g, pred);
      return true;
    }
    return ready_.wait_for(g, std::chrono::milliseconds(timeoutMs), pred);
  }
  // Readers get the rest, then 0; writers fail.
  void Close() {
    std::lock_guard<std::mutex> g(lock_);
    closed_ = true;
    ready_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<char> bytes_;
  bool closed_ = false;
};

// Each end reads one pipe and writes the other; Pair crosses two pipes so that one end's out is
// the other's in.
class TMemoryTransport : public TTransport {
 public:
  TMemoryTransport(std::shared_ptr<TMemoryPipe> in, std::shared_ptr<TMemoryPipe> out)
      : in_(std::move(in)), out_(std::move(out)) {}
  size_t Read(void* buf, size_t count) override { return in_->Read(buf, count); }
  bool WaitReadable(int timeoutMs) override { return in_->WaitReadable(timeoutMs); }
  // The second buffer is sent as a separate pipe write, and only when nb is not zero.
  void Write(const void* a, size_t na, const void* b = nullptr, size_t nb = 0) override {
    out_->Write(a, na);
    if (nb) out_->Write(b, nb);
  }
  // Closes both directions: the peer's reads drain and then return 0, and its writes throw;
  // ShutdownWrite closes only the outgoing pipe.
  void Shutdown() override {
    in_->Close();
    out_->Close();
  }
  void ShutdownWrite() override { out_->Close(); }

  // Two connected ends.
  static std::pair<std::unique_ptr<TMemoryTransport>, std::unique_ptr<TMemoryTransport>> Pair() {
    auto ab = std::make_shared<TMemoryPipe>();
    auto ba = std::make_shared<TMemoryPipe>();
    return {std::make_unique<TMemoryTransport>(ba, ab), std::make_unique<TMemoryTransport>(ab, ba)};
  }

 private:
  std::shared_ptr<TMemoryPipe> in_;
  std::shared_ptr<TMemoryPipe> out_;
};

}  // namespace korvid::rpc
