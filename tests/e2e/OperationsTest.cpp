// Running the real server on a network and leaving it: login throttling, one
// listening address, the operator log.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "platform/Socket.h"
#include "rpc/Frame.h"
#include "support/ServerFixture.h"

namespace korvid::test {
namespace {

namespace fs = std::filesystem;
using client::TJson;
using Clock = std::chrono::steady_clock;

// A hello sent from a chosen loopback address.
class THelloFrom {
 public:
  THelloFrom(const std::string& from, int port, const std::string& passwordHash)
      : transport_(platform::ConnectTcpFrom(from, "127.0.0.1", port, 20000)),
        reader_(transport_, rpc::kMaxJsonPayload, rpc::kMaxDataPayload) {
    rpc::TFrameWriter writer(transport_);
    writer.WriteJson(
        TJson{{"type", "hello"}, {"protocol", 1}, {"user", ""}, {"password", passwordHash}}.dump());
  }
  // The answer; null when the connection closed without one.
  TJson Answer(int timeoutMs = 60000) {
    rpc::TFrame f;
    try {
      if (!reader_.Next(f, Clock::now() + std::chrono::milliseconds(timeoutMs))) return nullptr;
    } catch (const std::exception&) {
      return nullptr;
    }
    return TJson::parse(f.Payload);
  }
  bool Answered() { return transport_.WaitReadable(0); }

 private:
  rpc::TSocketTransport transport_;
  rpc::TFrameReader reader_;
};

class OperationsTest : public ServerFixture {};

TEST_F(OperationsTest, TenthFailureInARowWaitsAndOtherAddressesDoNot) {
  const std::string wrong = client::TKorvidClient::ConnectionPassword("guess");
  for (int i = 1; i <= 9; ++i) {
    THelloFrom h("127.0.0.5", Server().Port(), wrong);
    ASSERT_EQ(h.Answer()["message"], "Authentication failed") << "failure " << i;
  }
  // Three more at once: answered one after the other, each later.
  const auto sent = Clock::now();
  THelloFrom tenth("127.0.0.5", Server().Port(), wrong);
  THelloFrom eleventh("127.0.0.5", Server().Port(), wrong);
  THelloFrom twelfth("127.0.0.5", Server().Port(), wrong);

  // A good login from another address meanwhile is answered at once: long
  // before the twelfth refusal, which waits for the two before it.
  auto good = Server().OpenSession("elsewhere", "127.0.0.1");
  EXPECT_TRUE(good->Connected());
  EXPECT_FALSE(twelfth.Answered());

  EXPECT_EQ(tenth.Answer()["message"], "Authentication failed");
  EXPECT_GE(Clock::now() - sent, std::chrono::milliseconds(1000));
  EXPECT_TRUE(Server().WaitForLog("Authentication failed (10 in a row from 127.0.0.5"))
      << Server().LogText();
}

TEST_F(OperationsTest, LogTellsConnectionsFailuresAndSessionEndsButNoSecret) {
  const std::string wrong = client::TKorvidClient::ConnectionPassword("Secret");
  {
    THelloFrom h("127.0.0.1", Server().Port(), wrong);
    EXPECT_EQ(h.Answer()["message"], "Authentication failed");
  }
  {
    auto session = Server().OpenSession("bob\x01\n", "10.1.2.3");
    ASSERT_TRUE(session->Connected());
  }
  ASSERT_TRUE(Server().WaitForLog("Connection ended: Connection closed")) << Server().LogText();
  const std::string log = Server().LogText();
  for (const char* text :
       {" Korvid Server 11.2.13.8 started, listening on every local address port ",
        " Connection from 127.0.0.1:", " Authentication failed (1 in a row from 127.0.0.1",
        " Hello accepted", R"( Session name "bob\x01\x0a")",
        R"( Challenge passed, client address "10.1.2.3")"}) {
    EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
  }
  // Every line: an ISO 8601 UTC time stamp, then the text.
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = log.substr(start, end - start);
    EXPECT_EQ(line.size() > 24 ? line.substr(10, 1) + line.substr(23, 2) : "", "TZ ") << line;
    start = end + 1;
  }
  EXPECT_EQ(log.find(client::TKorvidClient::ConnectionPassword("secret")), std::string::npos);
  EXPECT_EQ(log.find(wrong), std::string::npos);
  EXPECT_EQ(log.find("secret"), std::string::npos);
  Server().Stop();
  EXPECT_NE(Server().LogText().find(" Stopped\n"), std::string::npos) << Server().LogText();
}

class BoundServerTest : public ::testing::Test {
 protected:
  static bool HasIPv6Loopback() {
    try {
      platform::TListener probe;
      probe.Listen(0, "::1");
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
};

TEST_F(BoundServerTest, ListensOnTheBoundAddressOnly) {
  struct {
    std::string bind;
    std::string reachable;
    std::string unreachable;
  } cases[] = {{"127.0.0.1", "127.0.0.1", "127.0.0.2"}, {"::1", "::1", "127.0.0.1"}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.bind);
    if (tc.bind == "::1" && !HasIPv6Loopback()) continue;
    TServerOptions o;
    o.ExtraArgs = {"-bind=" + tc.bind};
    TServerProcess server(o);
    const std::string start =
        "Starting Korvid Server on port " + std::to_string(server.Port()) + " at " + tc.bind + "\n";
    EXPECT_NE(server.Output().find(start), std::string::npos) << server.Output();
    EXPECT_NO_THROW(platform::ConnectTcp(tc.reachable, server.Port(), 20000));
    EXPECT_THROW(platform::ConnectTcp(tc.unreachable, server.Port(), 20000), std::exception);
    const size_t from = server.OutputSize();
    server.SendLine("i");
    ASSERT_NE(server.WaitForOutput(">", from), std::string::npos);
    EXPECT_EQ(server.Output().substr(from), tc.bind + "\n>");
    EXPECT_TRUE(server.WaitForLog("listening on " + tc.bind + " port")) << server.LogText();
  }
}

TEST_F(BoundServerTest, AnAddressThatCannotBeBoundStopsTheStart) {
  TServerOptions o;
  o.ExtraArgs = {"-bind=192.0.2.1"};  // documentation range: never this host's
  o.StartTimeoutMs = 5000;
  try {
    TServerProcess server(o);
    ADD_FAILURE() << "the server started";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot listen on 192.0.2.1 port "), std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace korvid::test
