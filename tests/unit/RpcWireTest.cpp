// The exact bytes each side puts on the wire, message kind by message kind:
// the server's answers to a scripted raw client, and the client library's
// messages to a scripted raw server. Any change here breaks deployed peers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "client/KorvidClient.h"
#include "client/RemoteFiles.h"
#include "platform/Socket.h"
#include "rpc/Connection.h"
#include "rpc/Frame.h"
#include "rpc/Product.h"
#include "rpc/Service.h"
#include "rpc/Transport.h"
#include "support/MemoryTransport.h"

namespace korvid::rpc {
namespace {

// The exact welcome text: the server must send it after hello, and the scripted server sends it as
// its first reply.
const std::string kWelcome = std::string(R"({"type":"welcome","protocol":1,"server":")") +
                             kProductName + R"(","version":")" + kProductVersion + R"("})";

// A frame as the tests compare it: 'J' or 'D' and the payload.
using TWireFrame = std::pair<char, std::string>;

class TWireSession {
 public:
  std::string Echo(const std::string& Text, int32_t& Length) {
    Length = static_cast<int32_t>(Text.size());
    return Text;
  }
  // Asks the callback once per round; the answers joined ("-" for none).
  std::string Ask(TCallback* Callback, int32_t Rounds) {
    // An empty optional from Execute is shown as "-", so the answers "x" and none give "\"x\";-;".
    std::string out;
    for (int32_t i = 1; i <= Rounds; ++i) {
      auto v = Callback->Execute(i);
      out += (v ? DumpJson(*v) : "-") + ";";
    }
    return out;
  }
  int64_t Upload(TInStream* Stream) {
    char buf[64];
    int64_t total = 0;
    while (int64_t n = Stream->Read(buf, sizeof buf)) total += n;
    return total;
  }
  std::unique_ptr<TOutStream> Download() {
    class TText : public TOutStream {
     public:
      int64_t Read(void* buf, int64_t count) override {
        // Gives the five bytes once and then 0, which ends the stream; a buffer shorter than five
        // bytes also gets 0.
        if (done_ || count < 5) return 0;
        done_ = true;
        std::memcpy(buf, "bytes", 5);
        return 5;
      }

     private:
      bool done_ = false;
    };
    return std::make_unique<TText>();
  }
};

TTableService<TWireSession>& WireService() {
  static const TMethodTable<TWireSession> table = [] {
    TMethodTable<TWireSession> t;
    t.Add("Wire.Echo", &TWireSession::Echo, {"Text", "out Length"});
    t.Add("Wire.Ask", &TWireSession::Ask, {"Callback", "Rounds"});
    t.Add("Wire.Upload", &TWireSession::Upload, {"Stream"});
    t.Add("Wire.Download", &TWireSession::Download, {});
    return t;
  }();
  // Built once and shared; the login lambda admits only an empty user with the password "pw".
  static TTableService<TWireSession> service(
      table, [](const std::string& u, const std::string& p) { return u.empty() && p == "pw"; },
      nullptr, "", TJson::object());
  return service;
}

// One step of a conversation: the frames sent, then the frames expected back.
struct TExchange {
  std::vector<TWireFrame> send;
  std::vector<TWireFrame> expect;
};

TEST(RpcWire, ServerMessagesKeepTheirExactBytes) {
  // All steps share one connection: hello, echo, an unknown method, two callback calls whose
  // callback ids run 1 to 4 on the server across calls, an upload answered with credit before its
  // result, a download sent as a result then data and an empty end frame, and a stray message
  // answered with id null.
  const std::vector<TExchange> script = {
      {{{'J', R"({"type":"hello","protocol":1,"user":"","password":"pw"})"}}, {{'J', kWelcome}}},
      // Texts are escaped the one way: quotes, controls as \u00XX, UTF-8 kept.
      {{{'J',
         R"({"type":"call","id":1,"method":"Wire.Echo","params":{"Text":"a\"\u00e9\n\u0001"}})"}},
       {{'J', R"({"type":"result","id":1,"result":"a\"é\n\u0001","out":{"Length":6}})"}}},
      {{{'J', R"({"type":"call","id":2,"method":"Wire.None"})"}},
       {{'J', R"({"type":"error","id":2,"message":"Unknown method 'Wire.None'"})"}}},
      {{{'J',
         R"({"type":"call","id":3,"method":"Wire.Ask","params":{"Callback":{"$callback":7},"Rounds":2}})"}},
       {{'J', R"({"type":"callback","id":1,"callback":7,"arg":1})"}}},
      {{{'J', R"({"type":"callback_result","id":1,"result":"x"})"}},
       {{'J', R"({"type":"callback","id":2,"callback":7,"arg":2})"}}},
      {{{'J', R"({"type":"callback_result","id":2})"}},
       {{'J', R"({"type":"result","id":3,"result":"\"x\";-;","out":{}})"}}},
      {{{'J',
         R"({"type":"call","id":4,"method":"Wire.Ask","params":{"Callback":{"$callback":1},"Rounds":1}})"}},
       {{'J', R"({"type":"callback","id":3,"callback":1,"arg":1})"}}},
      {{{'J', R"({"type":"callback_error","id":3,"message":"no"})"}},
       {{'J', R"({"type":"error","id":4,"message":"no"})"}}},
      {{{'J',
         R"({"type":"call","id":5,"method":"Wire.Upload","params":{"Stream":{"$stream":true}}})"},
        {'D', "0123456789"},
        {'D', ""}},
       {{'J', R"({"type":"credit","bytes":10})"},
        {'J', R"({"type":"result","id":5,"result":10,"out":{}})"}}},
      {{{'J', R"({"type":"call","id":6,"method":"Wire.Download"})"}},
       {{'J', R"({"type":"result","id":6,"result":{"$stream":true},"out":{}})"},
        {'D', "bytes"},
        {'D', ""}}},
      // A callback_error without a text fails the call with a text of its own.
      {{{'J',
         R"({"type":"call","id":7,"method":"Wire.Ask","params":{"Callback":{"$callback":1},"Rounds":1}})"}},
       {{'J', R"({"type":"callback","id":4,"callback":1,"arg":1})"}}},
      {{{'J', R"({"type":"callback_error","id":4})"}},
       {{'J', R"({"type":"error","id":7,"message":"Callback failed"})"}}},
      {{{'J', R"({"type":"bogus"})"}},
       {{'J',
         R"({"type":"error","id":null,"message":"Message 'bogus' is not allowed at this point"})"}}},
  };
  auto [server, client] = TMemoryTransport::Pair();
  TConnectionOptions options;
  // The credit frame the script expects, 10 bytes after the upload's data, depends on these
  // options; changing them changes the expected bytes.
  options.CreditStep = 4;
  options.ExtraCredit = 0;
  TConnection connection(WireService(), std::move(server), options);
  std::thread serving([&] { connection.Serve(); });
  TFrameReader reader(*client, 1u << 20, 1u << 20);
  TFrameWriter writer(*client);
  for (const auto& step : script) {
    for (const auto& [kind, payload] : step.send) {
      // Data frames are flushed at once so that they reach the server before the test waits for
      // answers.
      if (kind == 'J') {
        writer.WriteJson(payload);
      } else {
        writer.WriteData(payload.data(), payload.size());
        writer.Flush();
      }
    }
    for (const auto& expected : step.expect) {
      TFrame frame;
      // Waits up to 30 seconds for each expected frame; a failure names the first frame the step
      // sent.
      ASSERT_TRUE(reader.Next(frame, std::chrono::steady_clock::now() + std::chrono::seconds(30)))
          << "no answer to " << step.send.front().second;
      EXPECT_EQ(TWireFrame(static_cast<char>(frame.Kind), frame.Payload), expected);
    }
  }
  // Shutting down the client end lets Serve return; it must be joined before the connection leaves
  // scope.
  client->Shutdown();
  serving.join();
}

// A raw server on loopback TCP: records every frame the client sends and
// answers each with the next scripted reply (none for "").
class TScriptedServer {
 public:
  explicit TScriptedServer(std::vector<std::string> replies) : replies_(std::move(replies)) {
    // Port 0 takes any free port on loopback; Port() reports the one bound.
    listener_.Listen(0, "127.0.0.1");
    thread_ = std::thread([this] { Run(); });
  }
  ~TScriptedServer() { Stop(); }
  int Port() const { return listener_.Port(); }
  // The frames the client sent, once it has closed the connection.
  const std::vector<TWireFrame>& Received() {
    // Joins the serving thread first, so it waits until the client has closed and the reader has
    // stopped.
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  void Run() {
    platform::TSocket socket = listener_.Accept();
    // An invalid socket ends Run with nothing recorded.
    if (!socket.Valid()) return;
    TSocketTransport transport(std::move(socket));
    TFrameReader reader(transport, 1u << 20, 1u << 20);
    TFrameWriter writer(transport);
    size_t next = 0;
    try {
      TFrame frame;
      while (reader.Next(frame, std::chrono::steady_clock::now() + std::chrono::seconds(30))) {
        received_.emplace_back(static_cast<char>(frame.Kind), frame.Payload);
        // Replies match received frames by index; an empty string sends nothing but still moves
        // next on, so the later replies stay in line.
        if (next < replies_.size() && !replies_[next].empty()) writer.WriteJson(replies_[next]);
        ++next;
      }
    } catch (const std::exception&) {
      // The client went away; what it sent is recorded.
    }
  }

  void Stop() {
    listener_.Stop();
    if (thread_.joinable()) thread_.join();
  }

  std::vector<std::string> replies_;
  platform::TListener listener_;
  // Written only by the serving thread and read only after Received has joined it.
  std::vector<TWireFrame> received_;
  std::thread thread_;
};

// Logs `session` in to the test's server on `port` with the password "pw".
void ConnectTo(client::TKorvidClient& session, int port) {
  client::TConnectOptions o;
  o.Host = "127.0.0.1";
  o.Port = port;
  o.PasswordHash = "pw";
  session.Connect(o);
}

TEST(RpcWire, ClientMessagesKeepTheirExactBytes) {
  // Each reply answers the client frame at the same place below.
  TScriptedServer server({
      kWelcome,
      R"({"type":"callback","id":1,"callback":1,"arg":"a"})",
      R"({"type":"callback","id":2,"callback":2,"arg":null})",
      R"({"type":"callback","id":3,"callback":3,"arg":[1]})",
      R"({"type":"callback","id":4,"callback":9,"arg":{}})",
      R"({"type":"result","id":1,"result":true,"out":{}})",
      "",  // the upload's call and its data: answered after the end frame
      "",
      R"({"type":"result","id":2,"result":3,"out":{}})",
  });
  client::TKorvidClient c;
  ConnectTo(c, server.Port());
  client::TCallOptions callbacks;
  callbacks.Callbacks[1] = [](const TJson&) -> std::optional<TJson> { return TJson("v\xC3\xA9"); };
  callbacks.Callbacks[2] = [](const TJson&) -> std::optional<TJson> { return std::nullopt; };
  callbacks.Callbacks[3] = [](const TJson&) -> std::optional<TJson> {
    throw std::runtime_error("no \"way\"");
  };
  // A name with no namespace goes out as TServerMethods.Ask; the server then asks for callbacks 1,
  // 2, 3 and 9, which answer with text, answer with nothing, throw, and are missing, giving four
  // different client messages.
  c.Call("Ask", {{"Callback", {{"$callback", 1}}}, {"Text", "\x01"}}, callbacks);
  client::TCallOptions upload;
  // The source's bytes go out after the call as one data frame "abc" and then an empty end frame.
  upload.InStream = client::StringSource("abc");
  c.Call("Wire.Upload", {{"Stream", {{"$stream", true}}}}, upload);
  c.Close();

  const std::vector<TWireFrame> expected = {
      {'J', R"({"type":"hello","protocol":1,"user":"","password":"pw"})"},
      {'J',
       R"({"type":"call","id":1,"method":"TServerMethods.Ask","params":{"Callback":{"$callback":1},"Text":"\u0001"}})"},
      {'J', R"({"type":"callback_result","id":1,"result":"vé"})"},
      {'J', R"({"type":"callback_result","id":2})"},
      {'J', R"({"type":"callback_error","id":3,"message":"no \"way\""})"},
      {'J',
       R"({"type":"callback_error","id":4,"message":"No callback 9 was passed with this call"})"},
      {'J',
       R"({"type":"call","id":2,"method":"Wire.Upload","params":{"Stream":{"$stream":true}}})"},
      {'D', "abc"},
      {'D', ""},
  };
  EXPECT_EQ(server.Received(), expected);
}

// What the client library makes of odd answers: a call error, a broken
// connection (EClientError) or a reply with defaults filled in.
TEST(RpcWire, ClientReadsOddAnswersAsErrorsOrDefaults) {
  struct {
    const char* answer;
    const char* error;  // "" for a reply
    bool callError;     // ECallError, else EClientError
  } cases[] = {
      {R"({"type":"error","id":1,"message":"no"})", "no", true},
      {R"({"type":"error","id":1,"message":7})", "Call failed", true},
      {R"({"type":"error","id":null,"message":"bye"})", "bye", false},
      {R"({"type":"result","result":1})", "The server reported an error", false},
      {R"({"type":"result","id":2,"result":1})", "The server answered another call", false},
      {R"({"type":"result","id":"1","result":1})", "The server answered another call", false},
      {R"({"type":"callback","id":"x","callback":1})", "Callback without an id", false},
      {R"({"type":"result","id":1,"result":[1],"out":[2]})", "", false},
      {R"({"type":"result","id":1})", "", false},
  };
  // Each case gets a fresh server and client: the welcome, then the one scripted answer to the
  // call.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.answer);
    TScriptedServer server({kWelcome, tc.answer});
    client::TKorvidClient c;
    ConnectTo(c, server.Port());
    try {
      // In a reply Out is the empty object, even when it is missing or an array, and Result is the
      // answer's result or null when there is none.
      client::TCallReply r = c.Call("Ask", TJson::object());
      EXPECT_STREQ(tc.error, "");
      EXPECT_EQ(r.Out, TJson::object());
      EXPECT_EQ(r.Result, TJson::parse(tc.answer).value("result", TJson()));
    } catch (const client::ECallError& e) {
      EXPECT_TRUE(tc.callError);
      EXPECT_EQ(e.what(), std::string(tc.error));
      // A call error leaves the connection open; every EClientError case checks that it is closed.
      EXPECT_TRUE(c.Connected());
    } catch (const client::EClientError& e) {
      EXPECT_FALSE(tc.callError);
      EXPECT_EQ(e.what(), std::string(tc.error));
      EXPECT_FALSE(c.Connected());
    }
    c.Close();
  }
}

// The server may send JSON payloads of up to 256 MiB; the client accepts
// exactly that much and refuses one byte more before reading the payload.
TEST(RpcWire, ClientAcceptsServerJsonFramesUpTo256MiB) {
  // 268435456 is 256 MiB, the largest JSON payload the client takes from the server.
  EXPECT_EQ(kMaxServerJsonPayload, 268435456u);
  struct {
    uint32_t Payload;
    const char* Error;
  } cases[] = {
      {268435456u, "Connection closed inside a frame"},
      {268435457u, "JSON frame of 268435457 bytes exceeds the limit of 268435456 bytes"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.Payload);
    platform::TListener listener;
    listener.Listen(0, "127.0.0.1");
    std::thread server([&] {
      TSocketTransport transport(listener.Accept());
      TFrameReader reader(transport, 1u << 20, 1u << 20);
      TFrameWriter writer(transport);
      TFrame frame;
      if (!reader.Next(frame)) return;  // hello
      writer.WriteJson(kWelcome);
      writer.Flush();
      if (!reader.Next(frame)) return;  // the call
      // A header announcing the payload, a few of its bytes, then the end.
      const uint32_t length = tc.Payload + 1;
      const unsigned char header[] = {static_cast<unsigned char>(length >> 24),
                                      static_cast<unsigned char>(length >> 16),
                                      static_cast<unsigned char>(length >> 8),
                                      static_cast<unsigned char>(length),
                                      'J',
                                      '{',
                                      '"'};
      transport.Write(header, sizeof header);
      transport.Shutdown();
    });
    client::TKorvidClient c;
    ConnectTo(c, listener.Port());
    try {
      c.Call("Ask", TJson::object());
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(tc.Error), std::string::npos) << e.what();
    }
    c.Close();
    server.join();
  }
}

// A tree is listed in one Files.ListTree call; a server without it, and a
// tree too large for one answer, are listed directory by directory, to the
// same entries.
TEST(RpcWire, ClientListsATreeInOneCallOrDirectoryByDirectory) {
  // After the base path, five values per entry: the relative name, a second number, then date,
  // time and size, as the expected listing shows for a.txt with size 3 and stamp 738000.100.
  const std::string tree =
      R"({"type":"result","id":1,"result":["/s/d/","a.txt",32,738000,100,3,"sub",16,738000,200,)"
      R"(4096,"ln",1040,738000,400,0,"sub/b.txt",32,738001,300,7],"out":{}})";
  const std::string unknown =
      R"({"type":"error","id":1,"message":"Unknown method 'Files.ListTree'"})";
  const std::string tooLarge =
      R"({"type":"error","id":1,"message":"Files.ListTree: more than 1000000 entries beneath /s/d/"})";
  // Per-directory answers add a sixth value, "f", to each entry, and sub is fetched in a second
  // call under its own path.
  const std::string root =
      R"({"type":"result","id":2,"result":["/s/d/","a.txt",32,738000,100,3,"f","sub",16,738000,)"
      R"(200,4096,"f","ln",1040,738000,400,0,"f"],"out":{}})";
  const std::string sub =
      R"({"type":"result","id":3,"result":["/s/d/sub/","b.txt",32,738001,300,7,"f"],"out":{}})";
  struct {
    std::vector<std::string> replies;
    std::vector<std::string> methods;  // called, in order
  } cases[] = {
      {{kWelcome, tree}, {"Files.ListTree"}},
      {{kWelcome, unknown, root, sub},
       {"Files.ListTree", "TServerMethods.ListFilesEx", "TServerMethods.ListFilesEx"}},
      {{kWelcome, tooLarge, root, sub},
       {"Files.ListTree", "TServerMethods.ListFilesEx", "TServerMethods.ListFilesEx"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.replies[1]);
    TScriptedServer server(c.replies);
    client::TKorvidClient k;
    ConnectTo(k, server.Port());
    // Files.ListTree is tried first; after an unknown-method or too-many-entries error the listing
    // goes directory by directory, here the root then sub.
    auto entries = client::ListRemoteTree(k, "d");
    k.Close();
    ASSERT_TRUE(entries);
    std::vector<std::string> listed;
    for (const auto& e : *entries) {
      // Each entry is printed as its path, with / for a directory and @ for a link, then size and
      // date.time, so both ways must give the same strings.
      listed.push_back(e.RelPath + (e.IsDir ? "/" : "") + (e.IsLink ? "@" : "") + " " +
                       std::to_string(e.Size) + " " + std::to_string(e.Stamp.Date) + "." +
                       std::to_string(e.Stamp.Time));
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"a.txt 3 738000.100", "sub/ 0 738000.200",
                                                "ln/@ 0 738000.400", "sub/b.txt 7 738001.300"}));
    std::vector<std::string> called;
    // Only call frames are counted, so the hello and the data frames are left out.
    for (const auto& [kind, payload] : server.Received()) {
      TJson msg = ParseMessage(payload);
      if (msg["type"] == "call") called.push_back(msg["method"]);
    }
    EXPECT_EQ(called, c.methods);
  }
}

}  // namespace
}  // namespace korvid::rpc
