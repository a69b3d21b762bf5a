// The door of the RPC server: login throttling as a rule on given instants,
// and the real TCP server's limits on connections waiting for their hello,
// descriptors of ended connections and stalled sends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/Socket.h"
#include "rpc/Admission.h"
#include "rpc/Frame.h"
#include "rpc/MethodTable.h"
#include "rpc/RpcServer.h"

namespace korvid::rpc {
namespace {

using std::chrono::milliseconds;

TAdmissionSettings FastSettings() {
  TAdmissionSettings s;
  s.FreeFailures = 2;
  s.FirstDelay = milliseconds(100);
  s.MaxDelay = milliseconds(350);
  s.ForgetAfter = milliseconds(10000);
  return s;
}

TEST(LoginThrottle, DelayGrowsAfterTheFreeFailuresUpToTheCap) {
  TLoginThrottle t(FastSettings());
  const int expected[] = {0, 0, 100, 200, 350, 350};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(t.DelayAfter(i + 1).count(), expected[i]) << i + 1;
  EXPECT_EQ(t.DelayAfter(1000).count(), 350);
}

TEST(LoginThrottle, FailuresFromOneAddressAreAnsweredOneAfterTheOther) {
  TLoginThrottle t(FastSettings());
  const auto t0 = TClock::now();
  // Five wrong hellos at the same instant (parallel connections): each
  // answer waits for the one before it, and the delays add up.
  const int expectedMs[] = {0, 0, 100, 300, 650};
  for (int i = 0; i < 5; ++i) {
    auto v = t.OnHello("10.0.0.1", false, t0);
    EXPECT_EQ(v.Failures, i + 1);
    EXPECT_EQ(std::chrono::duration_cast<milliseconds>(v.AnswerAt - t0).count(), expectedMs[i])
        << "failure " << i + 1;
  }
  // Another address is not slowed down, right or wrong.
  EXPECT_EQ(t.OnHello("10.0.0.2", true, t0).AnswerAt, t0);
  EXPECT_EQ(t.OnHello("10.0.0.2", false, t0).AnswerAt, t0);
  // A right password from the throttled address waits for the pending
  // answers, then clears the record.
  auto good = t.OnHello("10.0.0.1", true, t0);
  EXPECT_EQ(std::chrono::duration_cast<milliseconds>(good.AnswerAt - t0).count(), 650);
  auto later = t0 + milliseconds(700);
  auto v = t.OnHello("10.0.0.1", false, later);
  EXPECT_EQ(v.Failures, 1);
  EXPECT_EQ(v.AnswerAt, later);
}

TEST(LoginThrottle, QuietAddressesAreForgottenAndTheTableIsBounded) {
  TAdmissionSettings s = FastSettings();
  s.MaxAddresses = 3;
  TLoginThrottle t(s);
  const auto t0 = TClock::now();
  for (int i = 0; i < 3; ++i) t.OnHello("10.0.0.1", false, t0);
  // Forgotten after the quiet period: the next failure is the first again.
  auto v = t.OnHello("10.0.0.1", false, t0 + s.ForgetAfter + milliseconds(200));
  EXPECT_EQ(v.Failures, 1);
  for (int i = 2; i < 10; ++i) t.OnHello("10.0.0." + std::to_string(i), false, t0);
  EXPECT_LE(t.AddressCount(), 3u);
}

// ---- The real TCP server --------------------------------------------------------------

class TDoorSession {
 public:
  std::string Echo(const std::string& Text) { return Text; }
  // An endless stream: only a reader that keeps reading gets to its end.
  std::unique_ptr<TOutStream> Flood() {
    struct TFlood : TOutStream {
      int64_t Read(void* buf, int64_t count) override {
        std::memset(buf, 'f', static_cast<size_t>(count));
        return count;
      }
    };
    return std::make_unique<TFlood>();
  }
};

TTableService<TDoorSession>& DoorService() {
  static const TMethodTable<TDoorSession> table = [] {
    TMethodTable<TDoorSession> t;
    t.Add("Door.Echo", &TDoorSession::Echo, {"Text"});
    t.Add("Door.Flood", &TDoorSession::Flood, {});
    return t;
  }();
  static TTableService<TDoorSession> service(
      table, [](const std::string& u, const std::string& p) { return u.empty() && p == "pw"; },
      [](const TDoorSession&, const std::string&) { return true; }, "No", TJson::object());
  return service;
}

// A raw client from a chosen loopback address.
class TRawClient {
 public:
  TRawClient(const std::string& from, int port)
      : transport_(platform::ConnectTcpFrom(from, "127.0.0.1", port, 20000)),
        reader_(transport_, kMaxJsonPayload, kMaxDataPayload),
        writer_(transport_) {}
  void Send(const TJson& msg) { writer_.WriteJson(msg.dump()); }
  void Hello(const std::string& password) {
    Send({{"type", "hello"}, {"protocol", 1}, {"user", ""}, {"password", password}});
  }
  // The next JSON message; null when the server closed the connection.
  TJson Next() {
    TFrame f;
    try {
      if (!reader_.Next(f, TClock::now() + std::chrono::seconds(30))) return nullptr;
    } catch (const std::exception&) {
      return nullptr;
    }
    return f.Kind == kFrameJson ? TJson::parse(f.Payload) : TJson("data");
  }
  platform::TSocket& Socket() { return transport_.Socket(); }

 private:
  TSocketTransport transport_;
  TFrameReader reader_;
  TFrameWriter writer_;
};

template <typename F>
bool WaitFor(F condition, int timeoutMs = 30000) {
  auto deadline = TClock::now() + milliseconds(timeoutMs);
  while (!condition()) {
    if (TClock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

size_t OpenDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(RpcServerDoor, ConnectionsWaitingForTheirHelloAreLimitedPerAddressAndInAll) {
  TConnectionOptions o;
  o.Admission.MaxWaitingPerAddress = 2;
  o.Admission.MaxWaiting = 3;
  TRpcServer server(DoorService(), o);
  server.Start(0, "127.0.0.1");
  std::vector<std::unique_ptr<TRawClient>> waiting;
  waiting.push_back(std::make_unique<TRawClient>("127.0.0.1", server.Port()));
  waiting.push_back(std::make_unique<TRawClient>("127.0.0.1", server.Port()));
  ASSERT_TRUE(WaitFor([&] { return server.WaitingCount() == 2; }));

  TRawClient overAddress("127.0.0.1", server.Port());
  EXPECT_TRUE(overAddress.Next().is_null());  // closed at once, nothing said
  waiting.push_back(std::make_unique<TRawClient>("127.0.0.2", server.Port()));
  ASSERT_TRUE(WaitFor([&] { return server.WaitingCount() == 3; }));
  TRawClient overTotal("127.0.0.3", server.Port());
  EXPECT_TRUE(overTotal.Next().is_null());

  // A welcome gives the place back: the next connection gets in.
  waiting[0]->Hello("pw");
  EXPECT_EQ(waiting[0]->Next()["type"], "welcome");
  TRawClient next("127.0.0.3", server.Port());
  next.Hello("pw");
  EXPECT_EQ(next.Next()["type"], "welcome");
}

TEST(RpcServerDoor, HelloFrameIsSmallButLaterCallsMayBeLarge) {
  TRpcServer server(DoorService());
  server.Start(0, "127.0.0.1");
  const std::string big(100000, 'b');
  TRawClient tooBig("127.0.0.1", server.Port());
  const TJson hello = {
      {"type", "hello"}, {"protocol", 1}, {"user", ""}, {"password", "pw"}, {"x", big}};
  tooBig.Send(hello);
  EXPECT_EQ(tooBig.Next()["message"], "JSON frame of " + std::to_string(hello.dump().size()) +
                                          " bytes exceeds the limit of 65536 bytes");

  TRawClient client("127.0.0.1", server.Port());
  client.Hello("pw");
  ASSERT_EQ(client.Next()["type"], "welcome");
  client.Send({{"type", "call"}, {"id", 1}, {"method", "Door.Echo"}, {"params", {{"Text", big}}}});
  EXPECT_EQ(client.Next()["result"], big);
}

TEST(RpcServerDoor, DescriptorsOfEndedConnectionsAreClosedAtOnce) {
  TRpcServer server(DoorService());
  server.Start(0, "127.0.0.1");
  const size_t before = OpenDescriptors();
  {
    std::vector<std::unique_ptr<TRawClient>> clients;
    for (int i = 0; i < 20; ++i) {
      clients.push_back(std::make_unique<TRawClient>("127.0.0.1", server.Port()));
      clients.back()->Hello("pw");
      ASSERT_EQ(clients.back()->Next()["type"], "welcome");
    }
    ASSERT_GE(OpenDescriptors(), before + 40);
  }
  // No further connection arrives: the ended ones must not wait for one.
  EXPECT_TRUE(WaitFor([&] { return server.ConnectionCount() == 0; }));
  EXPECT_TRUE(WaitFor([&] { return OpenDescriptors() <= before; }))
      << OpenDescriptors() << " descriptors open, " << before << " before";
}

TEST(RpcServerDoor, SendThatMakesNoProgressEndsTheConnection) {
  TConnectionOptions o;
  o.SendTimeoutMs = 500;
  TRpcServer server(DoorService(), o);
  server.Start(0, "127.0.0.1");
  TRawClient reader("127.0.0.1", server.Port());
  reader.Hello("pw");
  ASSERT_EQ(reader.Next()["type"], "welcome");
  reader.Send({{"type", "call"}, {"id", 1}, {"method", "Door.Flood"}, {"params", TJson::object()}});
  // The client never reads the stream: the server gives up on it.
  EXPECT_TRUE(WaitFor([&] { return server.ConnectionCount() == 0; }, 60000));
  // Others are served as before.
  TRawClient other("127.0.0.1", server.Port());
  other.Hello("pw");
  EXPECT_EQ(other.Next()["type"], "welcome");
}

// A refused hello from a throttled address is answered later without
// holding a connection thread; a good one from elsewhere is not delayed.
TEST(RpcServerDoor, ThrottledRefusalsWaitWithoutAThreadEach) {
  TConnectionOptions o;
  o.Admission.FreeFailures = 1;
  o.Admission.FirstDelay = milliseconds(60000);
  o.Admission.MaxDelay = milliseconds(60000);
  TRpcServer server(DoorService(), o);
  server.Start(0, "127.0.0.1");
  TRawClient first("127.0.0.2", server.Port());
  first.Hello("wrong");
  EXPECT_EQ(first.Next()["message"], "Authentication failed");  // the free one
  std::vector<std::unique_ptr<TRawClient>> throttled;
  for (int i = 0; i < 3; ++i) {
    throttled.push_back(std::make_unique<TRawClient>("127.0.0.2", server.Port()));
    throttled.back()->Hello("wrong");
  }
  // Their threads end while their answers are pending.
  EXPECT_TRUE(WaitFor([&] { return server.ConnectionCount() == 0; }));
  EXPECT_EQ(server.WaitingCount(), 3u);
  TRawClient good("127.0.0.1", server.Port());
  good.Hello("pw");
  EXPECT_EQ(good.Next()["type"], "welcome");
  // Stopping closes the pending ones at once.
  server.Stop();
  for (auto& c : throttled) EXPECT_TRUE(c->Next().is_null());
}

}  // namespace
}  // namespace korvid::rpc
