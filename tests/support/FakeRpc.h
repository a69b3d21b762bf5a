// In-memory stand-ins for the RPC layer's streams and callbacks, for calling
// TServerMethods directly.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "rpc/RpcTypes.h"

namespace korvid::test {

// A client stream over fixed bytes, delivered in blocks of at most
// `blockSize`. With `failAfter` set, the read that would pass that many bytes
// throws rpc::ERpcError as a dropped connection does.
class TFakeInStream : public rpc::TInStream {
 public:
  explicit TFakeInStream(std::string data, int64_t blockSize = 16384,
                         std::optional<int64_t> failAfter = std::nullopt)
      : data_(std::move(data)), block_(blockSize), failAfter_(failAfter) {}

  int64_t Read(void* buf, int64_t count) override {
    int64_t n = std::min<int64_t>({count, block_, static_cast<int64_t>(data_.size()) - pos_});
    if (failAfter_ && pos_ + std::max<int64_t>(n, 1) > *failAfter_) {
      throw rpc::ERpcError("Connection closed by the client");
    }
    if (onRead) onRead(pos_);
    largestRequest = std::max(largestRequest, count);
    std::memcpy(buf, data_.data() + pos_, static_cast<size_t>(n));
    pos_ += n;
    return n;
  }
  int64_t Position() const { return pos_; }
  // Runs before each read with the bytes delivered so far.
  std::function<void(int64_t)> onRead;
  // The largest count a reader asked for.
  int64_t largestRequest = 0;

 private:
  std::string data_;
  int64_t block_;
  std::optional<int64_t> failAfter_;
  int64_t pos_ = 0;
};

// A client callback that records every message and answers from a script:
// each reply in turn, then `defaultReply` (nullopt: no value).
class TFakeCallback : public rpc::TCallback {
 public:
  explicit TFakeCallback(std::initializer_list<rpc::TJson> replies = {},
                         std::optional<rpc::TJson> defaultReply = rpc::TJson(1))
      : replies_(replies), default_(std::move(defaultReply)) {}

  std::optional<rpc::TJson> Execute(const rpc::TJson& arg) override {
    messages.push_back(arg);
    if (onCall) onCall(arg);
    if (failAt && messages.size() == *failAt) throw rpc::ERpcError("Connection closed");
    if (refuseAt && messages.size() == *refuseAt) throw rpc::ECallbackError("Listener refused");
    if (!replies_.empty()) {
      rpc::TJson r = replies_.front();
      replies_.pop_front();
      return r;
    }
    return default_;
  }

  std::vector<rpc::TJson> messages;
  std::function<void(const rpc::TJson&)> onCall;
  // The call with this number (1-based) throws rpc::ERpcError.
  std::optional<size_t> failAt;
  // The call with this number answers callback_error (rpc::ECallbackError).
  std::optional<size_t> refuseAt;

 private:
  std::deque<rpc::TJson> replies_;
  std::optional<rpc::TJson> default_;
};

// Reads a result stream to its end.
inline std::string Drain(rpc::TOutStream& stream, int64_t block = 65536) {
  std::string out;
  std::vector<char> buf(static_cast<size_t>(block));
  for (;;) {
    int64_t n = stream.Read(buf.data(), block);
    if (n <= 0) break;
    out.append(buf.data(), static_cast<size_t>(n));
  }
  return out;
}

}  // namespace korvid::test
