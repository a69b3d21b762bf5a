// Arbitrary bytes as the client side of one connection: frame decoder,
// message parser, hello, dispatcher, streams, credit and callbacks of the
// server side, over an in-memory transport. Everything the server writes
// back must still be well-formed frames holding JSON objects.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "rpc/Connection.h"
#include "rpc/Frame.h"
#include "rpc/Service.h"

namespace korvid::rpc {
namespace {

// Serves the input in pieces whose sizes come from the input's first byte,
// so that frames split at odd places; then the end of the connection.
class TInputTransport : public TTransport {
 public:
  // The first byte sets the piece size and is also served as input: 1 + data[0] % 64 times 97
  // bytes, so data[0] = 3 gives reads of at most 388 bytes. Empty input uses step 1.
  TInputTransport(const uint8_t* data, size_t size, std::string& out)
      : data_(data), size_(size), out_(out) {
    step_ = size ? 1 + data[0] % 64 : 1;
  }
  size_t Read(void* buf, size_t count) override {
    // Returns 0 once the input is used up or after Shutdown, which the connection reads as the
    // end.
    size_t n = std::min({count, size_ - pos_, closed_ ? size_t{0} : step_ * 97});
    std::memcpy(buf, data_ + pos_, n);
    pos_ += n;
    return n;
  }
  bool WaitReadable(int) override { return true; }
  // Both pieces go to the buffer that CheckOutput parses afterwards. After Shutdown a write throws
  // instead of being dropped.
  void Write(const void* a, size_t na, const void* b, size_t nb) override {
    if (closed_) throw ERpcError("closed");
    out_.append(static_cast<const char*>(a), na);
    if (nb) out_.append(static_cast<const char*>(b), nb);
  }
  void Shutdown() override { closed_ = true; }
  void ShutdownWrite() override {}

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  size_t step_;
  bool closed_ = false;
  std::string& out_;
};

// When exactly 7 bytes are left a read throws, so a Size of 7, or 65543 after one 64 KiB chunk,
// gives a download whose stream fails partway.
class TPattern : public TOutStream {
 public:
  explicit TPattern(int64_t size) : left_(size) {}
  int64_t Read(void* buf, int64_t count) override {
    if (left_ == 7) throw std::runtime_error("stream failed");
    int64_t n = std::min(count, left_);
    std::memset(buf, 'p', static_cast<size_t>(n));
    left_ -= n;
    return n;
  }

 private:
  int64_t left_;
};

class TFuzzSession {
 public:
  std::string Echo(const std::string& Text, int32_t& Length, const TJson& List) {
    Length = static_cast<int32_t>(Text.size() + List.size());
    return Text;
  }
  // Reads until Limit or until the stream returns 0; a missing stream answers -1.
  int64_t Upload(TInStream* Stream, int64_t Limit) {
    if (!Stream) return -1;
    char buf[4096];
    int64_t total = 0;
    while (total < Limit) {
      int64_t n = Stream->Read(buf, std::min<int64_t>(sizeof buf, Limit - total));
      if (n == 0) break;
      total += n;
    }
    return total;
  }
  // Negative sizes get no stream, and sizes are capped at 3 MiB so one input cannot demand
  // unbounded output.
  std::unique_ptr<TOutStream> Download(int64_t Size) {
    if (Size < 0) return nullptr;
    return std::make_unique<TPattern>(std::min<int64_t>(Size, 3 << 20));
  }
  // Calls back at most min(Rounds, 8) times and records each reply as JSON, or "-" when there is
  // none. It reads one byte of Stream per round, mixing callbacks with incoming stream data.
  std::string Ask(TCallback* Callback, int32_t Rounds, TInStream* Stream) {
    std::string out;
    for (int32_t i = 0; Callback && i < std::min(Rounds, 8); ++i) {
      auto v = Callback->Execute(i);
      out += v ? DumpJson(*v) : "-";
      if (Stream) {
        char c;
        Stream->Read(&c, 1);
      }
    }
    return out;
  }
  void Throw(bool Really) {
    if (Really) throw std::runtime_error("thrown");
  }
  void Login() { Authorized = true; }
  bool Secret(int64_t& Out) {
    Out = 1;
    return true;
  }
  bool Authorized = false;
};

// Each list names the method's parameters in order; the "out " ones are the reference parameters
// Length and Out.
const TMethodTable<TFuzzSession>& Table() {
  static const TMethodTable<TFuzzSession> table = [] {
    TMethodTable<TFuzzSession> t;
    t.Add("F.Echo", &TFuzzSession::Echo, {"Text", "out Length", "List"});
    t.Add("F.Upload", &TFuzzSession::Upload, {"Stream", "Limit"});
    t.Add("F.Download", &TFuzzSession::Download, {"Size"});
    t.Add("F.Ask", &TFuzzSession::Ask, {"Callback", "Rounds", "Stream"});
    t.Add("F.Throw", &TFuzzSession::Throw, {"Really"});
    t.Add("F.Login", &TFuzzSession::Login, {});
    t.Add("F.Secret", &TFuzzSession::Secret, {"out Out"});
    return t;
  }();
  return table;
}

// Login succeeds only for an empty user with the password "pw". Every alias except F.Secret is
// allowed, and F.Secret only after F.Login has set Authorized on that session.
TRpcService& Service() {
  static TTableService<TFuzzSession> service(
      Table(), [](const std::string& u, const std::string& p) { return u.empty() && p == "pw"; },
      [](const TFuzzSession& s, const std::string& alias) {
        return s.Authorized || alias != "F.Secret";
      },
      "Unauthorized", TJson{{"server", "fuzz"}});
  return service;
}

// Every frame the server wrote is complete, of a known kind, and its JSON
// frames hold objects.
void CheckOutput(const std::string& out) {
  // A frame is a 4-byte big-endian length covering the kind byte and payload. For example, length
  // 6 means a kind byte plus 5 payload bytes, and the next frame starts 10 bytes later. Length 0
  // aborts because even the kind byte is missing.
  size_t pos = 0;
  while (pos < out.size()) {
    if (out.size() - pos < 5) std::abort();
    auto* p = reinterpret_cast<const unsigned char*>(out.data() + pos);
    uint32_t length =
        (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    if (length == 0 || out.size() - pos - 4 < length) std::abort();
    uint8_t kind = p[4];
    if (kind == kFrameJson) {
      TJson v = TJson::parse(out.substr(pos + 5, length - 1), nullptr, false);
      if (!v.is_object() || !v.contains("type")) std::abort();
    } else if (kind != kFrameData || length - 1 > kMaxDataPayload) {
      std::abort();
    }
    pos += 4 + length;
  }
}

}  // namespace
}  // namespace korvid::rpc

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvid::rpc;
  std::string out;
  TConnectionOptions options;
  options.StreamChunk = 64 << 10;
  options.CreditStep = 4096;
  TConnection connection(Service(), std::make_unique<TInputTransport>(data, size, out), options);
  // Once Serve returns, everything the server wrote is checked.
  connection.Serve();
  CheckOutput(out);
  return 0;
}
