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
  // Connects from the given local source address, so the server sees that address as the client's.
  // The hello goes out in the constructor with an empty user and the given hash, so the server
  // starts judging the login before Answer is ever called.
  THelloFrom(const std::string& from, int port, const std::string& passwordHash)
      : transport_(platform::ConnectTcpFrom(from, "127.0.0.1", port, 20000)),
        reader_(transport_, rpc::kMaxJsonPayload, rpc::kMaxDataPayload) {
    rpc::TFrameWriter writer(transport_);
    writer.WriteJson(
        TJson{{"type", "hello"}, {"protocol", 1}, {"user", ""}, {"password", passwordHash}}.dump());
  }
  // The answer; null when the connection closed without one.
  TJson Answer(int timeoutMs = 60000) {
    // Next returns false when the deadline passes without a frame, and a read that throws is
    // mapped to null as well, so a closed or silent connection both come back as null.
    rpc::TFrame f;
    try {
      if (!reader_.Next(f, Clock::now() + std::chrono::milliseconds(timeoutMs))) return nullptr;
    } catch (const std::exception&) {
      return nullptr;
    }
    return TJson::parse(f.Payload);
  }
  // Waiting zero milliseconds only polls, so this tells whether an answer or a close has already
  // arrived, without blocking.
  bool Answered() { return transport_.WaitReadable(0); }

 private:
  // transport_ must stay declared before reader_, because the initializer list builds the reader
  // from it and members are initialized in declaration order.
  rpc::TSocketTransport transport_;
  rpc::TFrameReader reader_;
};

// Each test gets a running server through Server().
class OperationsTest : public ServerFixture {};

// Failures from one address slow its later answers down, but answers are
// not queued behind each other: three at once are all answered within the
// cap, and a good login from another address is not delayed at all.
TEST_F(OperationsTest, RepeatedFailuresAreDelayedButNotQueued) {
  // The hash of a password other than the server's, sent as is in every hello below.
  const std::string wrong = client::TKorvidClient::ConnectionPassword("guess");
  // Nine failures from one address, each on its own connection, which closes when h leaves scope
  // at the end of the iteration.
  for (int i = 1; i <= 9; ++i) {
    THelloFrom h("127.0.0.5", Server().Port(), wrong);
    ASSERT_EQ(h.Answer()["message"], "Authentication failed") << "failure " << i;
  }
  // The clock starts before the three hellos, so the check below covers the whole delay they
  // receive.
  const auto sent = Clock::now();
  // The tenth to twelfth failures are sent together and are all pending at the same time.
  THelloFrom tenth("127.0.0.5", Server().Port(), wrong);
  THelloFrom eleventh("127.0.0.5", Server().Port(), wrong);
  THelloFrom twelfth("127.0.0.5", Server().Port(), wrong);

  auto good = Server().OpenSession("elsewhere", "127.0.0.1");
  EXPECT_TRUE(good->Connected());
  // The good login has finished while the twelfth failure is still unanswered, so that one is
  // being held back.
  EXPECT_FALSE(twelfth.Answered());

  for (THelloFrom* h : {&tenth, &eleventh, &twelfth}) {
    // Each answer gets 20 s. If answers were queued, the later ones would also have to wait out
    // the delays of the earlier ones.
    EXPECT_EQ(h->Answer(20000)["message"], "Authentication failed");
  }
  // At least a second passed, so the delay did apply.
  EXPECT_GE(Clock::now() - sent, std::chrono::milliseconds(1000));
  // The log counts recent failures per address; the tenth logs the count 10.
  EXPECT_TRUE(Server().WaitForLog("Authentication failed (10 recent from 127.0.0.5"))
      << Server().LogText();
}

// Text that a client chose reaches the log escaped and short: a message type
// of 60 KiB with terminal controls does not act on the operator's terminal
// nor fill the disk.
TEST_F(OperationsTest, ClientTextBeforeHelloReachesTheLogEscapedAndShort) {
  // 14 bytes of control sequence plus 60000 'T', 60014 bytes in all. The reply keeps the first 40
  // (14 + 26 'T') and reports 60014 − 40 = 59974 more bytes.
  const std::string type = "\x1b]0;owned\x07\x1b[2J" + std::string(60000, 'T');
  {
    // A raw connection that sends no hello; its first frame is a message of the long type.
    platform::TSocket s =
        platform::ConnectTcpFrom("127.0.0.9", "127.0.0.1", Server().Port(), 10000);
    rpc::TSocketTransport transport(std::move(s));
    // A temporary writer: it writes the one frame and is destroyed at once.
    rpc::TFrameWriter(transport).WriteJson(TJson{{"type", type}, {"protocol", 1}}.dump());
    rpc::TFrameReader reader(transport, rpc::kMaxJsonPayload, rpc::kMaxDataPayload);
    rpc::TFrame f;
    ASSERT_TRUE(reader.Next(f, Clock::now() + std::chrono::seconds(20)));
    // The control bytes come back as literal backslash escapes; in the C++ literal, "\\x1b" is
    // four characters.
    EXPECT_EQ(TJson::parse(f.Payload)["message"],
              "Message '\\x1b]0;owned\\x07\\x1b[2J" + std::string(26, 'T') +
                  "... (59974 more bytes)' is not allowed before hello");
  }
  ASSERT_TRUE(Server().WaitForLog("is not allowed before hello")) << Server().LogText();
  const std::string log = Server().LogText();
  // No raw escape byte and no run of 100 'T' reach the log, so the logged copy is escaped and
  // shortened too.
  EXPECT_EQ(log.find('\x1b'), std::string::npos);
  EXPECT_EQ(log.find(std::string(100, 'T')), std::string::npos);
}

// One failed hello, then a session with control bytes in its name and a client address, and then
// the text the log holds for them.
TEST_F(OperationsTest, LogTellsConnectionsFailuresAndSessionEndsButNoSecret) {
  const std::string wrong = client::TKorvidClient::ConnectionPassword("Secret");
  {
    THelloFrom h("127.0.0.1", Server().Port(), wrong);
    EXPECT_EQ(h.Answer()["message"], "Authentication failed");
  }
  {
    // A control byte and a newline in the session name; the log must show them as \x01 and \x0a.
    auto session = Server().OpenSession("bob\x01\n", "10.1.2.3");
    ASSERT_TRUE(session->Connected());
  }
  // The session's end is logged after it closes at the end of the scope above, so once this line
  // appears, the earlier lines are in too.
  ASSERT_TRUE(Server().WaitForLog("Connection ended: Connection closed")) << Server().LogText();
  const std::string log = Server().LogText();
  // Each fragment starts with the space that follows the time stamp.
  for (const char* text :
       {" Korvid Server 11.2.13.8 started, listening on every local address port ",
        " Connection from 127.0.0.1:", " Authentication failed (1 recent from 127.0.0.1",
        " Hello accepted", R"( Session name "bob\x01\x0a")",
        R"( Challenge passed, client address "10.1.2.3")"}) {
    EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
  }
  // Every line: an ISO 8601 UTC time stamp, then the text.
  size_t start = 0;
  // Every line must end in '\n'; a last line without one trips the assert.
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = log.substr(start, end - start);
    // A stamp of the form YYYY-MM-DDThh:mm:ss.sssZ has 'T' at index 10 and 'Z' at 23, followed by
    // a space at 24. Lines of 24 or fewer characters compare as "" and fail.
    EXPECT_EQ(line.size() > 24 ? line.substr(10, 1) + line.substr(23, 2) : "", "TZ ") << line;
    start = end + 1;
  }
  EXPECT_EQ(log.find(client::TKorvidClient::ConnectionPassword("secret")), std::string::npos);
  EXPECT_EQ(log.find(wrong), std::string::npos);
  EXPECT_EQ(log.find("secret"), std::string::npos);
  // Stopping writes a final "Stopped" line to the log.
  Server().Stop();
  EXPECT_NE(Server().LogText().find(" Stopped\n"), std::string::npos) << Server().LogText();
}

// These tests start their own server process with their own options instead of the fixture's.
class BoundServerTest : public ::testing::Test {
 protected:
  // Listens on port 0, so any free port, at ::1. A throw means the host has no IPv6 loopback, and
  // the IPv6 case is skipped.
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
    // The start line on the console names the port and the bind address.
    const std::string start =
        "Starting Korvid Server on port " + std::to_string(server.Port()) + " at " + tc.bind + "\n";
    EXPECT_NE(server.Output().find(start), std::string::npos) << server.Output();
    EXPECT_NO_THROW(platform::ConnectTcp(tc.reachable, server.Port(), 20000));
    EXPECT_THROW(platform::ConnectTcp(tc.unreachable, server.Port(), 20000), std::exception);
    // The output size is taken before "i" is sent, so only its reply is compared.
    const size_t from = server.OutputSize();
    server.SendLine("i");
    ASSERT_NE(server.WaitForOutput(">", from), std::string::npos);
    // The console command "i" prints the bound address and then the prompt.
    EXPECT_EQ(server.Output().substr(from), tc.bind + "\n>");
    EXPECT_TRUE(server.WaitForLog("listening on " + tc.bind + " port")) << server.LogText();
  }
}

TEST_F(BoundServerTest, AnAddressThatCannotBeBoundStopsTheStart) {
  TServerOptions o;
  o.ExtraArgs = {"-bind=192.0.2.1"};  // documentation range: never this host's
  // A short start timeout, so the failing start gives up quickly.
  o.StartTimeoutMs = 5000;
  try {
    // A failed start surfaces as runtime_error from the constructor, whose message holds the
    // server's own error text.
    TServerProcess server(o);
    ADD_FAILURE() << "the server started";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot listen on 192.0.2.1 port "), std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace korvid::test
