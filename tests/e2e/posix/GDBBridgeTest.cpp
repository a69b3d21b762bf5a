// The GDB/MI bridge of the real server with the real GDB of this machine:
// a whole debugging round trip through the remote methods, stops that meet a
// waiting GDBGetReply, and the traffic log.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "helpers/KvChildReport.h"
#include "support/ServerFixture.h"

namespace korvid {
namespace {

using client::TJson;
using client::TKorvidClient;

// The tests skip, rather than fail, when no GDB exists at this path.
const std::string kGdb = "/usr/bin/gdb";

std::string Debuggee() {
  return std::string(KORVID_HELPER_DIR) + "/debuggee";
}

// Every test gets its own running server from ServerFixture, and sessions open on that server with
// OpenSession.
class GDBBridgeTest : public test::ServerFixture {
 protected:
  void SetUp() override {
    // Skipping here returns before ServerFixture::SetUp, so no server process is started for a
    // skipped test.
    if (!std::filesystem::exists(kGdb)) GTEST_SKIP() << kGdb << " missing (scripts/deps.sh)";
    test::ServerFixture::SetUp();
  }

  // An authorized session. The start line comes just before the server
  // listens, so the first connection may be refused for a moment.
  std::unique_ptr<TKorvidClient> Session(const std::string& name = "") {
    // Refused connections are retried every 20 ms for up to 20 s; once the deadline passes, the
    // last EClientError is rethrown to the test.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      try {
        return Server().OpenSession(name);
      } catch (const client::EClientError&) {
        if (std::chrono::steady_clock::now() > deadline) throw;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  }

  // Starts a kernel; returns its id.
  static int32_t StartGdb(TKorvidClient& c, const std::string& launcher = kGdb) {
    // Result must be JSON true; on failure the first part of LastError holds the server's message.
    // at() throws if the reply lacks a field, so a malformed answer ends the test instead of
    // yielding a default id.
    auto r =
        c.Call("GDBStart", {{"LauncherPath", launcher}, {"PrepCommandId", 0}, {"KernelType", 0}});
    EXPECT_EQ(r.Result, true) << c.LastError().first;
    EXPECT_EQ(r.Out.at("Capabilities"), 0x83);
    EXPECT_EQ(r.Out.at("EntryPoint"), 0);
    return r.Out.at("Id").get<int32_t>();
  }
  static bool Send(TKorvidClient& c, int32_t id, const std::string& request) {
    // True only when Result is exactly JSON true; a false or missing result both count as failure.
    return c.Call("GDBSendRequest", {{"Id", id}, {"Request", request}}).Result == true;
  }
  static std::string Reply(TKorvidClient& c, int32_t id) {
    // One GDBGetReply returns one chunk of output and waits while there is none, so a single call
    // may hold only part of a long answer.
    auto r = c.Call("GDBGetReply", {{"Id", id}});
    EXPECT_EQ(r.Result, true);
    return r.Out.at("Reply").get<std::string>();
  }
  // Replies until one holds `needle`; everything read, in order. A second
  // session stops the kernel when it does not come within 60 s, so the wait
  // ends with a failure instead of hanging.
  std::string ReplyHolding(TKorvidClient& c, int32_t id, const std::string& needle) {
    // The promise is fulfilled once the loop ends; the watchdog thread waits on its future and
    // stops the kernel only if that takes longer than 60 s.
    std::promise<void> found;
    auto watchdog = std::async(std::launch::async, [&, f = found.get_future()]() mutable {
      if (f.wait_for(std::chrono::seconds(60)) == std::future_status::timeout) {
        // A GDBStop from another session makes the blocked GDBGetReply return false, which the
        // loop below turns into a test failure.
        Session("watchdog")->Call("GDBStop", {{"Id", id}});
      }
    });
    std::string all;
    for (;;) {
      auto r = c.Call("GDBGetReply", {{"Id", id}});
      if (r.Result != true) {
        ADD_FAILURE() << "no reply holding " << needle << "; got:\n" << all;
        break;
      }
      all += r.Out.at("Reply").get<std::string>();
      // The search runs over everything gathered so far, so a needle split across two chunks is
      // still found.
      if (all.find(needle) != std::string::npos) break;
    }
    // Setting the value before get() lets the watchdog finish at once; get() then joins its
    // thread.
    found.set_value();
    watchdog.get();
    return all;
  }
};

TEST_F(GDBBridgeTest, DebugsAProgramFromStartToEnd) {
  auto c = Session("debugger");
  int32_t id = StartGdb(*c);
  // The first reply after start carries GDB's start-up notifications, read before any request is
  // sent.
  EXPECT_NE(Reply(*c, id).find("=thread-group-added"), std::string::npos);

  ASSERT_TRUE(Send(*c, id, "-gdb-version"));
  std::string version = Reply(*c, id);
  EXPECT_NE(version.find("~\"GNU gdb"), std::string::npos) << version;
  EXPECT_NE(version.find("^done"), std::string::npos) << version;

  ASSERT_TRUE(Send(*c, id, "-file-exec-and-symbols \"" + Debuggee() + "\""));
  EXPECT_NE(Reply(*c, id).find("^done"), std::string::npos);
  ASSERT_TRUE(Send(*c, id, "-break-insert main"));
  std::string breakpoint = Reply(*c, id);
  EXPECT_NE(breakpoint.find("^done,bkpt={"), std::string::npos) << breakpoint;
  EXPECT_NE(breakpoint.find("func=\"main"), std::string::npos) << breakpoint;

  ASSERT_TRUE(Send(*c, id, "-exec-run"));
  // Running produces several chunks (^running, program output, the stop record), so they are
  // gathered until *stopped arrives.
  std::string run = ReplyHolding(*c, id, "*stopped,");
  EXPECT_NE(run.find("^running"), std::string::npos) << run;
  EXPECT_NE(run.find("*stopped,reason=\"breakpoint-hit\""), std::string::npos) << run;
  EXPECT_NE(run.find("func=\"main"), std::string::npos) << run;

  ASSERT_TRUE(Send(*c, id, "-exec-continue"));
  std::string end = ReplyHolding(*c, id, "*stopped,");
  EXPECT_NE(end.find("sum=66"), std::string::npos) << "the program's own output is relayed";
  EXPECT_NE(end.find("*stopped,reason=\"exited-normally\""), std::string::npos) << end;

  // The first stop ends the kernel and frees its id; the second therefore fails with the
  // invalid-id message checked below.
  EXPECT_EQ(c->Call("GDBStop", {{"Id", id}}).Result, true);
  EXPECT_EQ(c->Call("GDBStop", {{"Id", id}}).Result, false);
  EXPECT_EQ(c->LastError().first, "Invalid GDB kernel id: " + std::to_string(id));
}

TEST_F(GDBBridgeTest, FallBackFrontEndIsTheGdbOnPath) {
  auto c = Session();
  // An empty launcher path makes the server fall back to the gdb found on the search path.
  int32_t id = StartGdb(*c, "");
  EXPECT_NE(Reply(*c, id).find("=thread-group-added"), std::string::npos);
  // A second kernel gets the next id.
  EXPECT_EQ(StartGdb(*c, ""), id + 1);
}

TEST_F(GDBBridgeTest, StopFromAnotherSessionEndsAWaitingReply) {
  auto first = Session("first");
  auto second = Session("second");
  int32_t id = StartGdb(*first);
  Reply(*first, id);  // start-up output; nothing more comes without a request
  auto waiting = std::async(std::launch::async, [&] {
    auto r = first->Call("GDBGetReply", {{"Id", id}});
    return r.Result;
  });
  // Still pending after 200 ms shows the call is waiting for output rather than answering at once.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_EQ(second->Call("GDBStop", {{"Id", id}}).Result, true);
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // The stop from the second session ends the wait with a false result instead of reply text.
  EXPECT_EQ(waiting.get(), false);
}

TEST_F(GDBBridgeTest, ServerStopsWhileAReplyIsAwaited) {
  auto c = Session();
  int32_t id = StartGdb(*c);
  Reply(*c, id);
  // Returns either the call's Result or a marker string, because the connection may close before
  // an answer arrives.
  auto waiting = std::async(std::launch::async, [&]() -> TJson {
    try {
      return c->Call("GDBGetReply", {{"Id", id}}).Result;
    } catch (const std::exception&) {
      return "connection ended";
    }
  });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  // "q": the stop sequence stops the kernels before the RPC server, so the
  // waiting call returns and the server ends by itself.
  EXPECT_EQ(Server().Stop(), 0) << Server().Output();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  TJson result = waiting.get();
  EXPECT_TRUE(result == false || result == "connection ended") << result;
}

TEST_F(GDBBridgeTest, TrafficLogRecordsTheExchange) {
  test::TTempDir logs;
  auto c = Session();
  // Both variables are set in the session before GDBStart, so the kernel started next writes its
  // traffic log into the temporary directory.
  ASSERT_EQ(c->Call("SetEnvEx", {{"Name", "GDB_DEBUG"}, {"Value", "1"}}).Result, true);
  ASSERT_EQ(c->Call("SetEnvEx", {{"Name", "GDB_OUTDIR"}, {"Value", logs.Path()}}).Result, true);
  int32_t id = StartGdb(*c);
  std::string startup = Reply(*c, id);
  ASSERT_TRUE(Send(*c, id, "-gdb-version"));
  std::string version = Reply(*c, id);
  EXPECT_EQ(c->Call("GDBLog", {{"Id", id}, {"Value", "client note"}, {"IncludeCRLF", true}}).Result,
            true);
  // The interrupt shows up in the log as the line Ctrl^C.
  EXPECT_EQ(c->Call("GDBInterrupt", {{"Id", id}, {"Pid", 1}}).Result, true);
  EXPECT_EQ(c->Call("GDBStop", {{"Id", id}}).Result, true);

  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(logs.Path())) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  // rfind with position 0 is a prefix test: the single file's name must begin with gdb_.
  EXPECT_EQ(files[0].filename().string().rfind("gdb_", 0), 0u) << files[0];
  std::ifstream in(files[0], std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  // The log holds a fixed three-byte prefix, then each reply followed by the prompt, each request
  // and the client note between CRLFs, and finally the interrupt marker.
  EXPECT_EQ(content.str(), "\xEF\xBB\xBF" + startup + "(gdb) \n\r\n-gdb-version\r\n" + version +
                               "(gdb) \n\r\nclient note\r\nCtrl^C\r\n");
}

}  // namespace
}  // namespace korvid
