// The server side of a connection, driven frame by frame through an in-memory
// transport, and through loopback TCP with the client library.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "client/KorvidClient.h"
#include "rpc/Connection.h"
#include "rpc/RpcServer.h"
#include "rpc/Tls.h"
#include "rpc/TlsAvailability.h"
#include "support/MemoryTransport.h"

namespace korvid::rpc {
namespace {

using client::ECallError;
using client::EClientError;

std::atomic<int> gLiveSessions{0};

// Byte i of a test stream.
char PatternByte(uint64_t i) {
  // The result depends only on the position, so a byte that is dropped, repeated or moved shows up
  // as a mismatch against PatternByte of the position where it arrived.
  return static_cast<char>((i * 131 + i / 977) & 0xFF);
}

// Yields the pattern bytes 0 to size-1 and then 0 at the end; with failAt >= 0 the first Read that
// starts at or past failAt throws instead, so the bytes before it have already gone out.
class TPatternStream : public TOutStream {
 public:
  TPatternStream(int64_t size, int64_t failAt) : size_(size), failAt_(failAt) {}
  int64_t Read(void* buf, int64_t count) override {
    // The check looks at the start of the read only, so one Read can cross failAt; the next call
    // throws.
    if (failAt_ >= 0 && pos_ >= failAt_) throw std::runtime_error("disk gone");
    int64_t n = std::min(count, size_ - pos_);
    for (int64_t i = 0; i < n; ++i) static_cast<char*>(buf)[i] = PatternByte(pos_ + i);
    pos_ += n;
    return n;
  }

 private:
  int64_t size_;
  int64_t failAt_;
  int64_t pos_ = 0;
};

// Each connection's per-session object; gLiveSessions counts live instances so a test can see when
// one is created and destroyed.
class TFakeSession {
 public:
  TFakeSession() { ++gLiveSessions; }
  ~TFakeSession() { --gLiveSessions; }

  // Length comes back as the size of Text in bytes, so an incoming Length value is ignored.
  std::string Echo(const std::string& Text, int32_t& Length, bool& Touched) {
    Length = static_cast<int32_t>(Text.size());
    (void)Touched;  // never assigned: goes out as false
    return Text;
  }
  // Reads up to Limit bytes (all when negative); Bad counts bytes that do
  // not match the pattern.
  int64_t Upload(TInStream* Stream, int64_t Limit, int64_t& Bad) {
    std::vector<char> buf(100000);
    int64_t total = 0;
    Bad = 0;
    // A negative Limit reads until Read returns 0; otherwise want is capped so total never passes
    // Limit, e.g. Limit 1000 asks for at most 1000 bytes and then stops without reading further.
    while (Limit < 0 || total < Limit) {
      int64_t want = static_cast<int64_t>(buf.size());
      if (Limit >= 0) want = std::min(want, Limit - total);
      int64_t n = Stream->Read(buf.data(), want);
      if (n == 0) break;
      // Compares against PatternByte(total + i), the position in the whole stream, not in this
      // buffer.
      for (int64_t i = 0; i < n; ++i) Bad += buf[i] != PatternByte(total + i);
      total += n;
    }
    return total;
  }
  // Reads the whole stream with read sizes cycling from one byte to more
  // than a data frame holds; Bad as in Upload.
  int64_t UploadVaried(TInStream* Stream, int64_t& Bad) {
    // The sizes cycle with k modulo 6, and the buffer holds the largest of them.
    const int64_t sizes[] = {1, 2 << 20, 70000, 5, 1 << 20, 300000};
    std::vector<char> buf(2 << 20);
    int64_t total = 0;
    Bad = 0;
    for (size_t k = 0;; ++k) {
      int64_t n = Stream->Read(buf.data(), sizes[k % std::size(sizes)]);
      if (n == 0) break;
      for (int64_t i = 0; i < n; ++i) Bad += buf[i] != PatternByte(total + i);
      total += n;
    }
    return total;
  }
  std::unique_ptr<TOutStream> Download(int64_t Size, int64_t FailAt) {
    // A negative size yields no stream, which the caller sees as a null result.
    if (Size < 0) return nullptr;
    return std::make_unique<TPatternStream>(Size, FailAt);
  }
  // Calls the callback Rounds times with the round number; answers joined.
  std::string Ask(TCallback* Callback, int32_t Rounds) {
    std::string out;
    for (int32_t i = 1; i <= Rounds; ++i) {
      // An empty optional is written as "-" and any value as its JSON dump, so answers "a", none
      // and null join to "\"a\";-;null;".
      auto v = Callback->Execute(i);
      out += v ? DumpJson(*v) : "-";
      out += ";";
    }
    return out;
  }
  void Throw() { throw std::runtime_error("boom"); }
  void Login() { Authorized = true; }
  bool Secret() { return true; }
  // Blocks in a callback until the connection fails it; tells what it saw.
  void Hang(TCallback* Callback) {
    try {
      // Any ERpcError the call raises is caught here and kept; the text is read by the test after
      // the server thread has been joined.
      Callback->Execute("wait");
    } catch (const ERpcError& e) {
      LastHangError() = e.what();
    }
  }
  // A single text shared by every session; tests clear it before the call that sets it.
  static std::string& LastHangError() {
    static std::string text;
    return text;
  }

  bool Authorized = false;
};

const TMethodTable<TFakeSession>& FakeTable() {
  // Built once on first use; the order of Add calls is the order Admin.ListMethods reports, and an
  // "out " prefix marks a parameter the method writes.
  static const TMethodTable<TFakeSession> table = [] {
    TMethodTable<TFakeSession> t;
    t.Add("Fake.Echo", &TFakeSession::Echo, {"Text", "out Length", "out Touched"});
    t.Add("Fake.Upload", &TFakeSession::Upload, {"Stream", "Limit", "out Bad"});
    t.Add("Fake.UploadVaried", &TFakeSession::UploadVaried, {"Stream", "out Bad"});
    t.Add("Fake.Download", &TFakeSession::Download, {"Size", "FailAt"});
    t.Add("Fake.Ask", &TFakeSession::Ask, {"Callback", "Rounds"});
    t.Add("Fake.Throw", &TFakeSession::Throw, {});
    t.Add("Fake.Login", &TFakeSession::Login, {});
    t.Add("Fake.Secret", &TFakeSession::Secret, {});
    t.Add("Fake.Hang", &TFakeSession::Hang, {"Callback"});
    return t;
  }();
  return table;
}

TTableService<TFakeSession>& FakeService() {
  // Built once and shared by every connection in these tests.
  static TTableService<TFakeSession> service(
      FakeTable(),
      [](const std::string& u, const std::string& p) { return u.empty() && p == "pw"; },
      [](const TFakeSession& s, const std::string& alias) {
        // Every method except Fake.Secret is open; Fake.Secret needs Login first on the same
        // session, and a refusal answers with the text "Not allowed yet".
        return s.Authorized || alias != "Fake.Secret";
      },
      "Not allowed yet", TJson{{"server", "fake"}});
  return service;
}

// A server connection on a thread and the raw client end of it.
class TPeer {
 public:
  // The server end goes to a TConnection served on its own thread; the test keeps the client end
  // and frames on it directly. The reader's limits of 1 << 30 keep the client from refusing any
  // frame the server sends.
  explicit TPeer(TConnectionOptions options = {}) {
    auto [server, client] = TMemoryTransport::Pair();
    client_ = std::move(client);
    reader_ = std::make_unique<TFrameReader>(*client_, 1u << 30, 1u << 30);
    writer_ = std::make_unique<TFrameWriter>(*client_);
    connection_ = std::make_unique<TConnection>(FakeService(), std::move(server), options);
    thread_ = std::thread([this] { connection_->Serve(); });
  }
  // Shutting down the client end lets Serve return, and the join must come before thread_ is
  // destroyed, since destroying a joinable std::thread terminates the program.
  ~TPeer() {
    client_->Shutdown();
    WaitServed();
  }
  // Waits until the server side has finished with the connection.
  void WaitServed() {
    if (thread_.joinable()) thread_.join();
  }
  void Send(const TJson& msg) { writer_->WriteJson(msg.dump()); }
  void SendData(const std::string& bytes) {
    writer_->WriteData(bytes.data(), bytes.size());
    writer_->Flush();
  }
  // Writes bytes with no framing, used for malformed headers.
  void SendRaw(const std::string& bytes) { client_->Write(bytes.data(), bytes.size()); }
  // The next frame; nullopt when the server closed the connection.
  std::optional<TFrame> Frame() {
    TFrame f;
    // Waits at most 20 seconds for a frame.
    if (!reader_->Next(f, std::chrono::steady_clock::now() + std::chrono::seconds(20))) {
      return std::nullopt;
    }
    return f;
  }
  TJson Json() {
    auto f = Frame();
    // A closed connection gives a null JSON value, so indexing it in a test yields null rather
    // than a parse of missing data.
    if (!f) return nullptr;
    EXPECT_EQ(f->Kind, kFrameJson);
    return TJson::parse(f->Payload);
  }
  bool Closed() { return !Frame(); }
  void Hello() {
    Send({{"type", "hello"}, {"protocol", 1}, {"user", ""}, {"password", "pw"}});
    ASSERT_EQ(Json()["type"], "welcome");
  }
  // Sends one call and returns the next JSON frame, which is expected to be the answer unless the
  // method first sends a callback.
  TJson Call(int id, const std::string& method, TJson params = TJson::object()) {
    Send({{"type", "call"}, {"id", id}, {"method", method}, {"params", params}});
    return Json();
  }
  TConnection& Connection() { return *connection_; }

 private:
  std::unique_ptr<TMemoryTransport> client_;
  std::unique_ptr<TFrameReader> reader_;
  std::unique_ptr<TFrameWriter> writer_;
  std::unique_ptr<TConnection> connection_;
  std::thread thread_;
};

// A protocol-level error carries a null id because it belongs to no call, and the server closes
// the connection after it.
TJson ProtocolError(const std::string& message) {
  return {{"type", "error"}, {"id", nullptr}, {"message", message}};
}

TEST(RpcConnection, HelloIsCheckedBeforeAnythingElse) {
  struct {
    std::string name;
    std::function<void(TPeer&)> send;
    std::string message;
  } cases[] = {
      {"wrong password",
       [](TPeer& p) {
         p.Send({{"type", "hello"}, {"protocol", 1}, {"user", ""}, {"password", "x"}});
       },
       "Authentication failed"},
      {"user",
       [](TPeer& p) {
         p.Send({{"type", "hello"}, {"protocol", 1}, {"user", "bob"}, {"password", "pw"}});
       },
       "Authentication failed"},
      {"no password",
       [](TPeer& p) {
         p.Send({{"type", "hello"}, {"protocol", 1}, {"user", ""}});
       },
       "Authentication failed"},
      {"protocol 2",
       [](TPeer& p) {
         p.Send({{"type", "hello"}, {"protocol", 2}, {"user", ""}, {"password", "pw"}});
       },
       "Unsupported protocol version 2"},
      {"protocol as text",
       [](TPeer& p) {
         // The version must be a number: the text "1" is refused even though it reads as version
         // 1.
         p.Send({{"type", "hello"}, {"protocol", "1"}, {"user", ""}, {"password", "pw"}});
       },
       "Unsupported protocol version 1"},
      {"call first",
       [](TPeer& p) {
         p.Send({{"type", "call"}, {"id", 1}, {"method", "Fake.Echo"}});
       },
       "Message 'call' is not allowed before hello"},
      {"data first", [](TPeer& p) { p.SendData("x"); }, "Stream data is not allowed before hello"},
  };
  // Each case needs a fresh peer because every one ends with the server closing the connection.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TPeer peer;
    c.send(peer);
    EXPECT_EQ(peer.Json(), ProtocolError(c.message));
    EXPECT_TRUE(peer.Closed());
  }
}

TEST(RpcConnection, SilentClientIsDroppedAfterTheHelloTimeOut) {
  TConnectionOptions options;
  // Nothing is sent, so the only way for the error frame to arrive is the 100 ms hello deadline
  // running out.
  options.HelloTimeoutMs = 100;
  TPeer peer(options);
  EXPECT_EQ(peer.Json()["type"], "error");
  EXPECT_TRUE(peer.Closed());
}

TEST(RpcConnection, ProtocolErrorsAfterHelloAnswerAndClose) {
  // Four bytes of big-endian length followed by the kind byte; the length counts the kind byte
  // too, so header(3, 'J') + "{x" carries a 2-byte payload.
  auto header = [](uint32_t length, char kind) {
    return std::string{static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                       static_cast<char>(length >> 8), static_cast<char>(length), kind};
  };
  struct {
    std::string name;
    std::function<void(TPeer&)> send;
    std::string message;
  } cases[] = {
      {"unknown kind", [&](TPeer& p) { p.SendRaw(header(2, 'Z') + "x"); },
       "Unknown frame kind 0x5A"},
      {"oversize json", [&](TPeer& p) { p.SendRaw(header(20u << 20, 'J')); },
       "JSON frame of 20971519 bytes exceeds the limit of 16777216 bytes"},
      {"oversize data", [&](TPeer& p) { p.SendRaw(header((1u << 20) + 2, 'D')); },
       "Data frame of 1048577 bytes exceeds the limit of 1048576 bytes"},
      {"bad json", [&](TPeer& p) { p.SendRaw(header(3, 'J') + "{x"); },
       "JSON payload does not parse"},
      {"array", [&](TPeer& p) { p.SendRaw(header(3, 'J') + "[]"); },
       "JSON payload is not an object"},
      {"data outside a call", [](TPeer& p) { p.SendData("abc"); },
       "Stream data is not allowed at this point"},
      {"second hello",
       [](TPeer& p) {
         p.Send({{"type", "hello"}, {"protocol", 1}, {"password", "pw"}});
       },
       "Message 'hello' is not allowed at this point"},
      {"stray callback answer",
       [](TPeer& p) {
         p.Send({{"type", "callback_result"}, {"id", 1}});
       },
       "Message 'callback_result' is not allowed at this point"},
      {"call without id",
       [](TPeer& p) {
         p.Send({{"type", "call"}, {"method", "Fake.Throw"}});
       },
       "A call needs an integer id"},
      {"call with text id",
       [](TPeer& p) {
         p.Send({{"type", "call"}, {"id", "7"}, {"method", "Fake.Throw"}});
       },
       "A call needs an integer id"},
      {"call without method",
       [](TPeer& p) {
         p.Send({{"type", "call"}, {"id", 1}});
       },
       "A call needs a method name"},
  };
  // Unlike errors inside a call, these close the connection even after a successful hello.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TPeer peer;
    peer.Hello();
    c.send(peer);
    EXPECT_EQ(peer.Json(), ProtocolError(c.message));
    EXPECT_TRUE(peer.Closed());
  }
}

TEST(RpcConnection, CallsAnswerResultsOutValuesAndErrors) {
  TPeer peer;
  peer.Hello();
  // "hé" is 3 bytes in UTF-8, so Length is 3, and the 99 sent for the out parameter is ignored.
  EXPECT_EQ(peer.Call(7, "Fake.Echo", {{"Text", "hé"}, {"Length", 99}}),
            (TJson{{"type", "result"},
                   {"id", 7},
                   {"result", "hé"},
                   {"out", {{"Length", 3}, {"Touched", false}}}}));
  struct {
    std::string method;
    TJson params;
    std::string message;
  } errors[] = {
      {"Fake.Nope", TJson::object(), "Unknown method 'Fake.Nope'"},
      {"Admin.Nope", TJson::object(), "Unknown method 'Admin.Nope'"},
      {"fake.echo", {{"Text", "x"}}, "Unknown method 'fake.echo'"},
      {"Fake.Echo", TJson::object(), "Missing parameter 'Text'"},
      {"Fake.Echo", {{"Text", 5}}, "Parameter 'Text' must be a text"},
      {"Fake.Throw", TJson::object(), "boom"},
      {"Fake.Secret", TJson::object(), "Not allowed yet"},
      {"Fake.Echo", TJson::array(), "Parameters must be a JSON object"},
  };
  // Each error is an answer to its own call id and leaves the connection open, as the calls after
  // the loop show.
  int id = 100;
  for (const auto& e : errors) {
    SCOPED_TRACE(e.method);
    ++id;
    EXPECT_EQ(peer.Call(id, e.method, e.params),
              (TJson{{"type", "error"}, {"id", id}, {"message", e.message}}));
  }
  // The session survived all of it, and keeps its state.
  EXPECT_EQ(peer.Call(200, "Fake.Login")["result"], nullptr);
  EXPECT_EQ(peer.Call(201, "Fake.Secret")["result"], true);
  EXPECT_EQ(peer.Call(202, "Admin.ServerInfo")["result"], (TJson{{"server", "fake"}}));
  TJson list = peer.Call(203, "Admin.ListMethods")["result"];
  // Only the fake table's methods are listed, not the Admin ones.
  ASSERT_EQ(list.size(), FakeTable().Methods().size());
  EXPECT_EQ(list[0], (TJson{{"method", "Fake.Echo"},
                            {"params",
                             {{{"name", "Text"}, {"type", "text"}, {"dir", "in"}},
                              {{"name", "Length"}, {"type", "int32"}, {"dir", "out"}},
                              {{"name", "Touched"}, {"type", "bool"}, {"dir", "out"}}}},
                            {"result", "text"}}));
}

TEST(RpcConnection, SessionObjectLivesFromFirstCallToDisconnect) {
  int before = gLiveSessions;
  {
    TPeer peer;
    peer.Hello();
    peer.Call(1, "Admin.ServerInfo");
    // Admin calls are answered by the service itself, so no TFakeSession exists yet.
    EXPECT_EQ(gLiveSessions, before);  // administrative calls need no session
    peer.Call(2, "Fake.Login");
    EXPECT_EQ(gLiveSessions, before + 1);
  }
  // Leaving the scope joins the server thread and destroys the connection, which also destroys its
  // session.
  EXPECT_EQ(gLiveSessions, before);
}

TEST(RpcConnection, CallbacksCarryValuesNoValueAndErrorsWithGrowingIds) {
  TPeer peer;
  peer.Hello();
  auto params = TJson{{"Callback", {{"$callback", 5}}}, {"Rounds", 3}};
  peer.Send({{"type", "call"}, {"id", 1}, {"method", "Fake.Ask"}, {"params", params}});
  std::vector<int64_t> ids;
  for (int round = 1; round <= 3; ++round) {
    TJson cb = peer.Json();
    ASSERT_EQ(cb["type"], "callback");
    EXPECT_EQ(cb["callback"], 5);
    EXPECT_EQ(cb["arg"], round);
    ids.push_back(cb["id"]);
    // The three rounds answer with a value, with no result field and with an explicit null, which
    // Ask reports as "\"a\"", "-" and "null".
    if (round == 1) peer.Send({{"type", "callback_result"}, {"id", cb["id"]}, {"result", "a"}});
    if (round == 2) peer.Send({{"type", "callback_result"}, {"id", cb["id"]}});
    if (round == 3) peer.Send({{"type", "callback_result"}, {"id", cb["id"]}, {"result", nullptr}});
  }
  EXPECT_EQ(peer.Json()["result"], "\"a\";-;null;");
  // A callback error reaches the method as an error it may let escape.
  peer.Send({{"type", "call"}, {"id", 2}, {"method", "Fake.Ask"}, {"params", params}});
  TJson cb = peer.Json();
  // Callback ids keep growing across calls on a connection, so an id from an earlier call is never
  // reused.
  EXPECT_GT(cb["id"].get<int64_t>(), ids.back());
  peer.Send({{"type", "callback_error"}, {"id", cb["id"]}, {"message", "client says no"}});
  EXPECT_EQ(peer.Json(), (TJson{{"type", "error"}, {"id", 2}, {"message", "client says no"}}));
  // Answering the wrong callback breaks the protocol.
  peer.Send({{"type", "call"}, {"id", 3}, {"method", "Fake.Ask"}, {"params", params}});
  cb = peer.Json();
  // An id one past the pending callback answers nothing the server waits for, which is a protocol
  // error.
  peer.Send({{"type", "callback_result"}, {"id", cb["id"].get<int64_t>() + 1}});
  EXPECT_EQ(peer.Json(),
            ProtocolError("Message 'callback_result' does not answer a pending callback"));
  EXPECT_TRUE(peer.Closed());
}

TEST(RpcConnection, InStreamCreditIsEnforcedAndDataAfterTheEndRefused) {
  // The method waits in a callback and reads nothing: the initial 1 MiB and
  // what the server grants beyond it at the start is all the client may send.
  for (const size_t extra : {size_t{0}, size_t{3} << 20}) {
    TConnectionOptions options;
    options.ExtraCredit = extra;
    TPeer peer(options);
    peer.Hello();
    peer.Send({{"type", "call"},
               {"id", 1},
               {"method", "Fake.Ask"},
               {"params",
                {{"Callback", {{"$callback", 1}}}, {"Rounds", 1}, {"S", {{"$stream", true}}}}}});
    if (extra) {
      EXPECT_EQ(peer.Json(), (TJson{{"type", "credit"}, {"bytes", extra}}));
    }
    EXPECT_EQ(peer.Json()["type"], "callback");
    std::string chunk(kMaxDataPayload / 2, 'x');
    // Sends exactly the granted total in half-payload frames, so one more byte must be refused.
    for (size_t sent = 0; sent < kInitialCredit + extra; sent += chunk.size()) {
      peer.SendData(chunk);
    }
    peer.SendData("y");
    EXPECT_EQ(peer.Json(), ProtocolError("Stream data exceeds the granted credit")) << extra;
    EXPECT_TRUE(peer.Closed());
  }
  {
    TConnectionOptions options;
    options.ExtraCredit = 0;
    TPeer peer(options);
    peer.Hello();
    peer.Send({{"type", "call"},
               {"id", 1},
               {"method", "Fake.Ask"},
               {"params",
                {{"Callback", {{"$callback", 1}}}, {"Rounds", 1}, {"S", {{"$stream", true}}}}}});
    EXPECT_EQ(peer.Json()["type"], "callback");
    // An empty data frame ends the stream, so any data after it is refused as out of place.
    peer.SendData("");
    peer.SendData("late");
    EXPECT_EQ(peer.Json(), ProtocolError("Stream data is not allowed at this point"));
    EXPECT_TRUE(peer.Closed());
  }
}

TEST(RpcConnection, StopFailsAWaitingCallbackAndEndsTheConnection) {
  TPeer peer;
  peer.Hello();
  TFakeSession::LastHangError().clear();
  peer.Send({{"type", "call"},
             {"id", 1},
             {"method", "Fake.Hang"},
             {"params", {{"Callback", {{"$callback", 1}}}}}});
  EXPECT_EQ(peer.Json()["type"], "callback");
  // Called from the test thread while the server thread is blocked in Hang's callback.
  peer.Connection().Stop();
  EXPECT_TRUE(peer.Closed());  // the answer of the stopped call is dropped
  // The join makes the text Hang wrote on the server thread visible here.
  peer.WaitServed();
  EXPECT_EQ(TFakeSession::LastHangError(), "Server is stopping");
}

// ---- Through loopback TCP with the client library ----------------------------------

// The parameter: through TLS (with a fresh self-signed certificate) or plain.
class RpcLoopback : public ::testing::TestWithParam<bool> {
 protected:
  // With the parameter true the server gets a fresh self-signed certificate, and the test is
  // skipped where TLS is not built in.
  void SetUp() override {
    if (GetParam()) {
      if (!TlsAvailable()) GTEST_SKIP() << "this build has no TLS";
      TSelfSignedPair pair = MakeSelfSignedPair("localhost");
      tls_ = std::make_shared<TTlsServerContext>(pair.CertificatePem, pair.KeyPem);
      server_.SetTls(tls_, true);
    }
    // Started with port 0; clients use Port() to learn where to connect.
    server_.Start(0);
    client_ = Connect();
  }
  std::unique_ptr<client::TKorvidClient> Connect() {
    auto c = std::make_unique<client::TKorvidClient>();
    client::TConnectOptions o;
    o.Port = server_.Port();
    o.PasswordHash = "pw";
    if (tls_) {
      o.Tls.Enabled = true;
      // The client is given the server certificate's fingerprint, as a self-signed certificate has
      // no other identity to check.
      o.Tls.Fingerprint = tls_->Fingerprint();
    }
    c->Connect(o);
    return c;
  }
  static client::TStreamSource Pattern(int64_t size, int64_t* offered = nullptr) {
    // Copies of the returned function share one position, and offered, when given, records how
    // many bytes the source has handed out so far.
    auto pos = std::make_shared<int64_t>(0);
    return [=](void* buf, int64_t count) -> int64_t {
      int64_t n = std::min(count, size - *pos);
      for (int64_t i = 0; i < n; ++i) static_cast<char*>(buf)[i] = PatternByte(*pos + i);
      *pos += n;
      if (offered) *offered = *pos;
      return n;
    };
  }

  std::shared_ptr<TTlsServerContext> tls_;
  TRpcServer server_{FakeService()};
  std::unique_ptr<client::TKorvidClient> client_;
};

INSTANTIATE_TEST_SUITE_P(Transport, RpcLoopback, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

TEST_P(RpcLoopback, InStreamArrivesWholeThroughManyCreditGrants) {
  // Five times the initial credit plus a remainder, so the transfer only completes if the server
  // grants more credit several times.
  const int64_t size = 5 * kInitialCredit + 12345;
  client::TCallOptions o;
  o.InStream = Pattern(size);
  auto r = client_->Call("Fake.Upload", {{"Stream", {{"$stream", true}}}, {"Limit", -1}}, o);
  EXPECT_EQ(r.Result, size);
  EXPECT_EQ(r.Out["Bad"], 0);
}

TEST_P(RpcLoopback, InStreamReadsOfEverySizeGetTheBytesInOrder) {
  // Reads larger than a frame take it straight from the connection, smaller
  // ones from the queue; both mixed keep every byte in its place.
  const int64_t size = 6 * kInitialCredit + 777;
  client::TCallOptions o;
  o.InStream = Pattern(size);
  auto r = client_->Call("Fake.UploadVaried", {{"Stream", {{"$stream", true}}}}, o);
  EXPECT_EQ(r.Result, size);
  EXPECT_EQ(r.Out["Bad"], 0);
  // The connection still serves a plain call after the stream.
  EXPECT_EQ(client_->Call("Fake.Echo", {{"Text", "after"}}).Result, "after");
}

TEST_P(RpcLoopback, MethodThatStopsReadingEarlyLeavesTheSessionUsable) {
  int64_t offered = 0;
  client::TCallOptions o;
  o.InStream = Pattern(int64_t{64} << 20, &offered);
  // The method stops after 1000 bytes of a 64 MiB source; the source must not be read to its end.
  auto r = client_->Call("Fake.Upload", {{"Stream", {{"$stream", true}}}, {"Limit", 1000}}, o);
  EXPECT_EQ(r.Result, 1000);
  EXPECT_LT(offered, int64_t{64} << 20);  // the client stopped once answered
  // Refused calls with a stream are drained the same way.
  o.InStream = Pattern(3 * kInitialCredit);
  // Fake.Upload needs Limit, so the call is refused while the client already has data to send; the
  // next call working shows that data was absorbed.
  EXPECT_THROW(client_->Call("Fake.Upload", {{"Stream", {{"$stream", true}}}}, o), ECallError);
  EXPECT_EQ(client_->Call("Fake.Echo", {{"Text", "still here"}}).Result, "still here");
}

TEST_P(RpcLoopback, StreamResultArrivesWholeAndAFailureMidwayClosesTheConnection) {
  // Sizes 0, 1 and three full data frames plus 7 bytes cover the empty stream, a single byte and
  // several frames.
  for (int64_t size : {int64_t{0}, int64_t{1}, int64_t{3 * kMaxDataPayload + 7}}) {
    std::string got;
    client::TCallOptions o;
    o.OutStream = [&](const void* d, int64_t n) { got.append(static_cast<const char*>(d), n); };
    auto r = client_->Call("Fake.Download", {{"Size", size}, {"FailAt", -1}}, o);
    // A stream result is reported as the {"$stream": true} marker while the bytes go to OutStream.
    EXPECT_EQ(r.Result, (TJson{{"$stream", true}}));
    ASSERT_EQ(static_cast<int64_t>(got.size()), size);
    for (int64_t i = 0; i < size; ++i) {
      if (got[i] != PatternByte(i)) FAIL() << "byte " << i;
    }
  }
  EXPECT_EQ(client_->Call("Fake.Download", {{"Size", -1}, {"FailAt", -1}}).Result, nullptr);
  // Bytes already sent cannot be taken back: the client must not mistake
  // the part for the whole.
  client::TCallOptions o;
  o.OutStream = [](const void*, int64_t) {};
  try {
    // 10 MiB with a failure after 1 MiB: part of the stream has already reached the client when
    // the server's read throws.
    client_->Call("Fake.Download", {{"Size", 10 << 20}, {"FailAt", 1 << 20}}, o);
    ADD_FAILURE() << "a broken stream looked complete";
  } catch (const EClientError& e) {
    EXPECT_STREQ(e.what(), "Reading the result stream failed: disk gone");
  }
  // The failure takes the connection down, not only the call.
  EXPECT_FALSE(client_->Connected());
}

TEST_P(RpcLoopback, ClientCallbacksAnswerAndFail) {
  client::TCallOptions o;
  // Round 2 gives no value, which Ask reports as "-"; round 3 throws, which reaches the method as
  // an error it lets escape.
  o.Callbacks[3] = [](const TJson& arg) -> std::optional<TJson> {
    if (arg == 2) return std::nullopt;
    if (arg == 3) throw std::runtime_error("no third");
    return TJson("r" + arg.dump());
  };
  auto params = TJson{{"Callback", {{"$callback", 3}}}, {"Rounds", 2}};
  EXPECT_EQ(client_->Call("Fake.Ask", params, o).Result, "\"r1\";-;");
  params["Rounds"] = 3;
  try {
    client_->Call("Fake.Ask", params, o);
    ADD_FAILURE();
  } catch (const ECallError& e) {
    EXPECT_STREQ(e.what(), "no third");
  }
  // A key the call did not pass: the client answers with an error.
  params["Callback"] = {{"$callback", 4}};
  EXPECT_THROW(client_->Call("Fake.Ask", params, o), ECallError);
  // An unknown callback key fails the call but leaves the connection open.
  EXPECT_TRUE(client_->Connected());
}

TEST_P(RpcLoopback, StopEndsBusyAndIdleConnectionsAndDisconnectsFreeSessions) {
  auto idle = Connect();
  idle->Call("Fake.Login", {});
  std::atomic<bool> inCallback{false};
  std::thread busy([&] {
    client::TCallOptions o;
    // Sleeps 300 ms before answering, long enough for Stop to close the connection under it.
    o.Callbacks[1] = [&](const TJson&) -> std::optional<TJson> {
      inCallback = true;
      // Never answers before the server is gone.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return TJson(1);
    };
    EXPECT_THROW(client_->Call("Fake.Hang", {{"Callback", {{"$callback", 1}}}}, o), EClientError);
  });
  while (!inCallback) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Both the busy and the idle connection, which holds a logged-in session, must be closed within
  // the 20000 given to Stop.
  EXPECT_TRUE(server_.Stop(20000));
  busy.join();
  EXPECT_EQ(server_.ConnectionCount(), 0u);
  EXPECT_THROW(idle->Call("Fake.Echo", {{"Text", "x"}}), EClientError);
}

TEST_P(RpcLoopback, ManyConcurrentSessionsStayApart) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      try {
        auto c = Connect();
        for (int i = 0; i < 50; ++i) {
          // Each thread sends texts built from its own number, so an answer from another session
          // would not match.
          std::string text = std::to_string(t) + ":" + std::to_string(i);
          if (c->Call("Fake.Echo", {{"Text", text}}).Result != text) ++failures;
        }
      } catch (const std::exception&) {
        ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace korvid::rpc
