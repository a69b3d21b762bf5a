// The door of the RPC server: login throttling as a rule on given instants,
// and the real TCP server's limits on connections waiting for their hello,
// descriptors of ended connections and stalled sends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "platform/Socket.h"
#include "rpc/Admission.h"
#include "rpc/Frame.h"
#include "rpc/MethodTable.h"
#include "rpc/RpcServer.h"
#include "support/TestFiles.h"
#include "util/Log.h"

namespace korvid::rpc {
namespace {

using std::chrono::milliseconds;

using std::chrono::seconds;

TEST(Door, NetworkPrefixIsA24ForIPv4AndA64ForIPv6) {
  const struct {
    std::string host, network;
  } cases[] = {
      {"127.0.0.17", "127.0.0.0/24"},
      {"10.1.2.3", "10.1.2.0/24"},
      {"::ffff:10.1.2.3", "10.1.2.0/24"},  // mapped IPv4 counts as IPv4
      {"::FFFF:a01:203", "10.1.2.0/24"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::99", "2001:db8:1:2::/64"},
      {"2001:0db8:0001:0002:ffff::1", "2001:db8:1:2::/64"},
      {"2001:db8::", "2001:db8:0:0::/64"},
      {"::1", "0:0:0:0::/64"},
      {"fe80::1%eth0", "fe80:0:0:0::/64"},
      // Not an address: stands for itself.
      {"", ""},
      {"peer", "peer"},
      {"1.2.3", "1.2.3"},
      {"1.2.3.256", "1.2.3.256"},
      {"1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7:8:9"},
      {"1::2::3", "1::2::3"},
      {"12345::", "12345::"},
  };
  for (const auto& c : cases) EXPECT_EQ(NetworkPrefix(c.host), c.network) << c.host;
}

// Who gives way when places run out: always the oldest of whoever holds the
// most, so a newcomer from elsewhere gets in and floods churn themselves.
TEST(Door, PlaceThatGivesWayIsTheOldestOfTheHeaviestHolder) {
  TPlaces places({3, 5, 8});
  std::map<TPlaces::TId, std::string> owner;
  auto enter = [&](const std::string& address) {
    auto e = places.Enter(address, NetworkPrefix(address));
    owner[e.Id] = address;
    return e.Dropped ? owner.at(*e.Dropped) + "#" + std::to_string(*e.Dropped) : std::string();
  };
  // 10.0.0.1 fills its own share: its next connection pushes out its oldest.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(enter("10.0.0.1"), "");
  EXPECT_EQ(enter("10.0.0.1"), "10.0.0.1#1");
  // The /24 fills up (5): a newcomer of that network pushes out the oldest
  // of the address holding the most there, not the lighter 10.0.0.2.
  EXPECT_EQ(enter("10.0.0.2"), "");
  EXPECT_EQ(enter("10.0.0.2"), "");
  EXPECT_EQ(enter("10.0.0.3"), "10.0.0.1#2");
  EXPECT_EQ(places.OfNetwork("10.0.0.0/24"), 5u);
  // All places (8) taken: a newcomer from another network pushes out a
  // place of the heaviest network.
  EXPECT_EQ(enter("10.9.9.1"), "");
  EXPECT_EQ(enter("10.9.9.2"), "");
  EXPECT_EQ(enter("10.9.9.3"), "");
  EXPECT_EQ(enter("192.168.1.1"), "10.0.0.1#3");
  EXPECT_EQ(places.Size(), 8u);
  EXPECT_TRUE(places.Leave(5));
  EXPECT_FALSE(places.Leave(5));
  EXPECT_FALSE(places.Leave(1));  // it gave way already
  EXPECT_EQ(places.OfAddress("10.0.0.2"), 1u);
}

TAdmissionSettings FastSettings() {
  TAdmissionSettings s;
  s.AddressRule = {2, 0.1};
  s.NetworkRule = {6, 0.1};
  s.ServerRule = {40, 1};
  s.FirstDelay = milliseconds(100);
  s.MaxDelay = milliseconds(400);
  return s;
}

long long MsAfter(TClock::time_point at, TClock::time_point t0) {
  return std::chrono::duration_cast<milliseconds>(at - t0).count();
}

TEST(LoginThrottle, DelayGrowsPastTheFreeLevelUpToTheCap) {
  TLoginThrottle t(FastSettings());
  const struct {
    double over;
    long long ms;
  } cases[] = {{-1, 0}, {-0.01, 0}, {0, 100}, {0.5, 100}, {1, 200}, {2, 400}, {3, 400}, {1e9, 400}};
  for (const auto& c : cases) EXPECT_EQ(t.DelayFor(c.over).count(), c.ms) << c.over;
}

// Many hellos from one address at once are not queued one after the other:
// each waits at most the cap, so a right password from the same address
// (a user behind the same NAT) is answered within the cap, not after all
// the failures ahead of it.
TEST(LoginThrottle, HellosAreNotQueuedBehindOtherFailures) {
  TLoginThrottle t(FastSettings());
  const auto t0 = TClock::now();
  const long long expected[] = {0, 0, 100, 200, 400, 400, 400, 400};
  for (int i = 0; i < 8; ++i) {
    auto v = t.OnHello("10.0.0.1", false, t0);
    EXPECT_EQ(MsAfter(v.AnswerAt, t0), expected[i]) << "hello " << i + 1;
    EXPECT_EQ(v.Recent, i + 1);
  }
  for (int i = 0; i < 20; ++i) t.OnHello("10.0.0.1", false, t0);
  EXPECT_EQ(MsAfter(t.OnHello("10.0.0.1", true, t0).AnswerAt, t0), 400);
  // Another network is not slowed down, right or wrong.
  EXPECT_EQ(t.OnHello("10.0.1.1", true, t0).AnswerAt, t0);
  EXPECT_EQ(t.OnHello("10.0.1.1", false, t0).AnswerAt, t0);
}

// The delay is decided before the password is looked at, and a right
// password takes its count back only when its welcome goes out: neither the
// answer to a guess nor the answer to a probe sent right after it tells
// whether the guess was right, sooner than the welcome does.
TEST(LoginThrottle, TimingTellsNothingAboutAGuess) {
  for (bool right : {false, true}) {
    TLoginThrottle t(FastSettings());
    const auto t0 = TClock::now();
    for (int i = 0; i < 3; ++i) t.OnHello("10.0.0.1", false, t0);
    auto guess = t.OnHello("10.0.0.1", right, t0);
    EXPECT_EQ(MsAfter(guess.AnswerAt, t0), 200) << right;
    auto probe = t.OnHello("10.0.0.1", false, t0);
    EXPECT_EQ(MsAfter(probe.AnswerAt, t0), 400) << right;
    // Once the welcome is out, the right password clears its address.
    auto after = t.OnHello("10.0.0.1", false, t0 + milliseconds(300));
    EXPECT_EQ(MsAfter(after.AnswerAt, t0), right ? 300 : 700) << right;
  }
}

// Rotating addresses in one network, or networks across the server, does
// not buy more undelayed guesses than the network's and the server's share.
TEST(LoginThrottle, NetworkAndServerLevelsBoundRotatingAddresses) {
  TLoginThrottle t(FastSettings());
  const auto t0 = TClock::now();
  int undelayed = 0;
  for (int i = 0; i < 40; ++i) {
    undelayed += t.OnHello("10.0.0." + std::to_string(i), false, t0).AnswerAt == t0;
  }
  EXPECT_EQ(undelayed, 6);
  // One address each of many IPv6 /64 networks: the server's level.
  TLoginThrottle s(FastSettings());
  undelayed = 0;
  for (int i = 0; i < 100; ++i) {
    undelayed += s.OnHello("2001:db8:0:" + std::to_string(i) + "::1", false, t0).AnswerAt == t0;
  }
  EXPECT_EQ(undelayed, 40);
  // The levels leak: after a quiet while the door is open again.
  EXPECT_EQ(s.OnHello("2001:db8:0:1::1", false, t0 + seconds(200)).AnswerAt, t0 + seconds(200));
}

TEST(LoginThrottle, TablesAreBounded) {
  TAdmissionSettings settings = FastSettings();
  settings.MaxAddresses = 3;
  TLoginThrottle t(settings);
  const auto t0 = TClock::now();
  for (int i = 0; i < 50; ++i) t.OnHello("10." + std::to_string(i) + ".0.1", i % 2 == 0, t0);
  EXPECT_LE(t.AddressCount(), 3u);
}

// What one network can make the log write before its hello is welcomed is
// limited; a note later tells how much was left out. Other networks keep
// their share.
TEST(Door, LogLinesOfOneNetworkAreLimited) {
  test::TTempDir temp;
  const std::string path = temp.File("door.log");
  TClock::time_point now = TClock::now();
  TAdmissionSettings settings;
  settings.LogBurst = 5;
  settings.LogPerSecond = 1;
  settings.Now = [&] { return now; };
  auto admission = std::make_shared<TAdmission>(settings);
  ASSERT_TRUE(util::TLog::Open(path));
  for (int i = 0; i < 100; ++i) admission->Log("10.0.0." + std::to_string(i % 7), "flood");
  admission->Log("10.0.1.1", "other network");
  // Lines from ever new networks are held by the door-wide share.
  for (int i = 0; i < 400; ++i) admission->Log("2001:db8:0:" + std::to_string(i) + "::1", "wide");
  now += seconds(2);
  admission->Log("10.0.0.9", "later");
  util::TLog::Close();
  const std::string log = test::ReadFile(path);
  size_t floods = 0;
  for (size_t at = 0; (at = log.find(" flood\n", at)) != std::string::npos; ++at) ++floods;
  EXPECT_EQ(floods, 5u) << log;
  size_t wide = 0;
  for (size_t at = 0; (at = log.find(" wide\n", at)) != std::string::npos; ++at) ++wide;
  EXPECT_EQ(wide, 50u - 6u);
  EXPECT_NE(log.find(" other network\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" (95 line(s) about connections from 10.0.0.0/24 were left out: too many)\n"
                     "2"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" later\n"), std::string::npos) << log;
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
  void SendRaw(const std::string& bytes) { transport_.Write(bytes.data(), bytes.size()); }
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

// Silent connections from many addresses, re-opened as they close, hold
// every waiting place: a client that sends its hello gets in all the same,
// from the attackers' network and from another one. The attackers' own
// connections are the ones that give way.
TEST(RpcServerDoor, SilentConnectionsFromManyAddressesDoNotKeepAGoodClientOut) {
  TConnectionOptions o;
  o.Admission.Waiting = {4, 32, 48};
  TRpcServer server(DoorService(), o);
  server.Start(0, "127.0.0.1");
  std::vector<std::unique_ptr<TRawClient>> silent;
  for (int round = 0; round < 2; ++round) {
    for (int a = 2; a < 18; ++a) {
      for (int i = 0; i < 4; ++i) {
        silent.push_back(
            std::make_unique<TRawClient>("127.0.0." + std::to_string(a), server.Port()));
      }
    }
  }
  ASSERT_TRUE(WaitFor([&] { return server.WaitingCount() == 32; })) << server.WaitingCount();
  for (const char* from : {"127.0.0.1", "127.0.1.1", "127.0.0.1"}) {
    TRawClient good(from, server.Port());
    good.Hello("pw");
    EXPECT_EQ(good.Next()["type"], "welcome") << from;
    // More silent ones meanwhile change nothing.
    for (int a = 2; a < 18; ++a) {
      silent.push_back(std::make_unique<TRawClient>("127.0.0." + std::to_string(a), server.Port()));
    }
  }
  EXPECT_LE(server.WaitingCount(), 32u);
}

// A refused hello gives its waiting place back at once; its late answer
// holds a pending place, of which one address has only a few: a flood of
// guesses from one address closes its own oldest ones unanswered, and the
// server keeps no more than that.
TEST(RpcServerDoor, RefusedHellosHoldOnlyAFewPendingPlaces) {
  TConnectionOptions o;
  o.Admission.AddressRule = {1, 0};
  o.Admission.FirstDelay = milliseconds(60000);
  o.Admission.MaxDelay = milliseconds(60000);
  o.Admission.Waiting = {2, 8, 8};
  o.Admission.Pending = {3, 6, 6};
  TRpcServer server(DoorService(), o);
  server.Start(0, "127.0.0.1");
  TRawClient first("127.0.0.2", server.Port());
  first.Hello("wrong");
  EXPECT_EQ(first.Next()["message"], "Authentication failed");  // the free one
  std::vector<std::unique_ptr<TRawClient>> guesses;
  for (int i = 0; i < 8; ++i) {
    guesses.push_back(std::make_unique<TRawClient>("127.0.0.2", server.Port()));
    guesses.back()->Hello("wrong");
    // One after the other: from the fourth on, each closes the oldest
    // pending one without an answer.
    if (i < 3) {
      ASSERT_TRUE(WaitFor([&] { return server.PendingCount() == size_t(i) + 1; }));
    } else {
      EXPECT_TRUE(guesses[size_t(i) - 3]->Next().is_null()) << i;
    }
  }
  EXPECT_TRUE(WaitFor([&] { return server.ConnectionCount() == 0; }));
  EXPECT_EQ(server.WaitingCount(), 0u);
  EXPECT_EQ(server.PendingCount(), 3u);
  EXPECT_FALSE(guesses[5]->Socket().WaitReadable(200));
  server.Stop();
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
  // Before the hello no frame of any kind is taken past the hello's limit: a
  // large data frame is refused at its header, before its payload comes.
  for (const uint32_t length : {65537u + 1, 1u << 20}) {
    TRawClient data("127.0.0.1", server.Port());
    const char header[] = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                           static_cast<char>(length >> 8), static_cast<char>(length), 'D'};
    data.SendRaw(std::string(header, sizeof header) + "only a few bytes of it");
    EXPECT_EQ(data.Next()["message"], "Data frame of " + std::to_string(length - 1) +
                                          " bytes exceeds the limit of 65536 bytes");
  }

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
  o.Admission.AddressRule = {1, 0};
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
  EXPECT_EQ(server.WaitingCount(), 0u);
  EXPECT_EQ(server.PendingCount(), 3u);
  TRawClient good("127.0.0.1", server.Port());
  good.Hello("pw");
  EXPECT_EQ(good.Next()["type"], "welcome");
  // Stopping closes the pending ones at once.
  server.Stop();
  for (auto& c : throttled) EXPECT_TRUE(c->Next().is_null());
}

}  // namespace
}  // namespace korvid::rpc
