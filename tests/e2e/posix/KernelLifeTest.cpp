// Debugger kernels of the real server whose callers go away: a stop under a
// request that the real GDB does not read while its debuggee runs, and a
// client that vanishes while it waits for a reply.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "helpers/KvChildReport.h"
#include "platform/Socket.h"
#include "support/ServerFixture.h"

namespace korvid {
namespace {

using client::TJson;
using client::TKorvidClient;

const std::string kGdb = "/usr/bin/gdb";

// Gone, or only a zombie waiting for a parent that is not ours.
bool ProcessEnded(int64_t pid) {
  return test::WaitFor([&] { return !test::ProcessAlive(pid); });
}

int64_t ReadPid(const std::string& path) {
  int64_t pid = 0;
  test::WaitFor([&] {
    std::ifstream in(path);
    return static_cast<bool>(in >> pid);
  });
  return pid;
}

// Runs `fn` on a thread that is left behind if it never returns, so that a
// hang fails the test instead of blocking it.
template <class F>
auto RunAside(F fn) {
  std::packaged_task<TJson()> task(std::move(fn));
  auto done = task.get_future();
  std::thread(std::move(task)).detach();
  return done;
}

// A relay between one client and the server that drops both sides at once,
// as when the client's machine vanishes. Counts the bytes it passed on from
// the client.
class TVanishingRelay {
 public:
  explicit TVanishingRelay(int serverPort) : serverPort_(serverPort) {
    listener_.Listen(0);
    accept_ = std::thread([this] {
      client_ = listener_.Accept();
      if (!client_.Valid()) return;
      server_ = platform::ConnectTcp("127.0.0.1", serverPort_, 10000);
      up_ = std::thread([this] { Pump(client_, server_, &fromClient_); });
      Pump(server_, client_, nullptr);
      up_.join();
    });
  }
  ~TVanishingRelay() {
    Vanish();
    listener_.Stop();
    accept_.join();
  }
  int Port() const { return listener_.Port(); }
  int64_t FromClient() const { return fromClient_; }
  void Vanish() {
    vanished_ = true;
    if (client_.Valid()) client_.Shutdown();
    if (server_.Valid()) server_.Shutdown();
  }

 private:
  void Pump(platform::TSocket& from, platform::TSocket& to, std::atomic<int64_t>* count) {
    char buf[65536];
    try {
      for (;;) {
        size_t n = from.Read(buf, sizeof buf);
        if (n == 0 || vanished_) break;
        to.Write(buf, n);
        if (count != nullptr) *count += static_cast<int64_t>(n);
      }
    } catch (const std::exception&) {
    }
    from.Shutdown();
    to.Shutdown();
  }

  int serverPort_;
  platform::TListener listener_;
  platform::TSocket client_;
  platform::TSocket server_;
  std::atomic<bool> vanished_{false};
  std::atomic<int64_t> fromClient_{0};
  std::thread accept_;
  std::thread up_;
};

class KernelLifeTest : public test::ServerFixture {
 protected:
  test::TServerOptions Options() const override {
    test::TServerOptions options;
    options.ExtraArgs = {"-kernelgrace=1"};
    return options;
  }

  std::unique_ptr<TKorvidClient> Session(int port = 0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      try {
        auto c = std::make_unique<TKorvidClient>();
        client::TConnectOptions options = Server().ConnectOptions();
        if (port != 0) options.Port = port;
        c->Connect(options);
        c->OpenSession("", "127.0.0.1");
        return c;
      } catch (const client::EClientError&) {
        if (std::chrono::steady_clock::now() > deadline) throw;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  }

  static int32_t StartKernel(TKorvidClient& c, const std::string& launcher) {
    auto r =
        c.Call("GDBStart", {{"LauncherPath", launcher}, {"PrepCommandId", 0}, {"KernelType", 0}});
    EXPECT_EQ(r.Result, true) << c.LastError().first;
    return r.Out.at("Id").get<int32_t>();
  }
  static std::string Reply(TKorvidClient& c, int32_t id) {
    auto r = c.Call("GDBGetReply", {{"Id", id}});
    EXPECT_EQ(r.Result, true);
    return r.Out.at("Reply").get<std::string>();
  }
  static void Send(TKorvidClient& c, int32_t id, const std::string& request) {
    EXPECT_EQ(c.Call("GDBSendRequest", {{"Id", id}, {"Request", request}}).Result, true) << request;
  }

  // Has the kernel's GDB run a debuggee that sleeps; returns its pid (0 when
  // it did not start). The reply to -exec-run is not awaited: what GDB
  // writes after that reply's prompt while the debuggee starts (libraries
  // loaded, thread notes) may come in the same read, and then no read ends
  // at a prompt while the debuggee runs; the debuggee's own report tells
  // that it runs.
  int64_t RunSleeper(TKorvidClient& c, int32_t id) {
    Reply(c, id);
    const std::string report = dir_.File("report.txt");
    Send(c, id, "-file-exec-and-symbols \"" + test::HelperPath("kv_child") + "\"");
    Reply(c, id);
    Send(c, id, "-exec-arguments --report=" + report + " --sleep=600000");
    Reply(c, id);
    Send(c, id, "-exec-run");
    const std::string pid = test::TKvChildReport::Load(report).Pid;
    return pid.empty() ? 0 : std::stoll(pid);
  }

  test::TTempDir dir_;
};

TEST_F(KernelLifeTest, StopEndsGdbAndItsRunningDebuggeeUnderABlockedRequest) {
  if (!std::filesystem::exists(kGdb)) GTEST_SKIP() << kGdb << " missing (scripts/deps.sh)";
  auto first = Session();
  auto second = Session();
  int32_t id = StartKernel(*first, kGdb);
  const int64_t debuggee = RunSleeper(*first, id);
  ASSERT_GT(debuggee, 0);
  // While the debuggee runs GDB reads no requests: this one fills the pipe.
  auto sent = RunAside([&first, id] {
    return first->Call("GDBSendRequest", {{"Id", id}, {"Request", std::string(1 << 20, 'r')}})
        .Result;
  });
  EXPECT_EQ(sent.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  EXPECT_EQ(second->Call("GDBStop", {{"Id", id}}).Result, true);
  ASSERT_EQ(sent.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(sent.get(), false);
  EXPECT_TRUE(ProcessEnded(debuggee)) << "the debuggee outlived the kernel";
  EXPECT_EQ(second->Call("GDBStop", {{"Id", id}}).Result, false);
}

TEST_F(KernelLifeTest, VanishedClientEndsItsWaitAndItsKernelIsSweptAfterTheGracePeriod) {
  TVanishingRelay relay(Server().Port());
  auto gone = Session(relay.Port());
  const std::string script = dir_.File("script.txt");
  const std::string pidFile = dir_.File("pid.txt");
  std::ofstream(script) << "pidfile " << pidFile << "\nhang\n";
  ASSERT_EQ(gone->Call("SetEnvEx", {{"Name", "FAKE_MI_SCRIPT"}, {"Value", script}}).Result, true);
  int32_t id = StartKernel(*gone, test::HelperPath("fake_mi"));
  const int64_t frontEnd = ReadPid(pidFile);
  ASSERT_GT(frontEnd, 0);
  // The reply never comes; the call is on its way to the server when the
  // client vanishes.
  const int64_t before = relay.FromClient();
  auto waiting = RunAside([&gone, id]() -> TJson {
    try {
      return gone->Call("GDBGetReply", {{"Id", id}}).Result;
    } catch (const std::exception&) {
      return "connection ended";
    }
  });
  ASSERT_TRUE(test::WaitFor([&] { return relay.FromClient() > before; }));
  relay.Vanish();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // The wait ended with the connection, so the kernel is unused: after the
  // grace period it is stopped and its front end is gone.
  EXPECT_TRUE(Server().WaitForLog("debugger kernel " + std::to_string(id) + " stopped", 60000))
      << Server().LogText();
  EXPECT_TRUE(ProcessEnded(frontEnd));
  auto other = Session();
  EXPECT_EQ(other->Call("GDBStop", {{"Id", id}}).Result, false);
}

// GDBTerminate ends the debuggee that GDB runs, and nothing outside the
// kernel: not the server, whose sessions would all go with it. The front end
// leads a process group of its own, so a hang-up sent to the server's job
// does not reach it.
TEST_F(KernelLifeTest, TerminateEndsTheDebuggeeAndRefusesTheServer) {
  if (!std::filesystem::exists(kGdb)) GTEST_SKIP() << kGdb << " missing (scripts/deps.sh)";
  auto c = Session();
  int32_t id = StartKernel(*c, kGdb);
  const int64_t debuggee = RunSleeper(*c, id);
  ASSERT_GT(debuggee, 0);

  for (int64_t pid : {Server().Pid(), int64_t{0}, int64_t{-1} * Server().Pid()}) {
    auto r = c->Call("GDBTerminate", {{"Id", id}, {"Pid", pid}});
    EXPECT_EQ(r.Result, false) << pid;
    EXPECT_EQ(c->LastError(),
              std::make_pair("Cannot terminate process " + std::to_string(pid) +
                                 ": it is neither the debuggee nor a process of this debugger "
                                 "kernel's front end",
                             int32_t{9}));
  }
  EXPECT_TRUE(Server().Running());
  EXPECT_TRUE(test::ProcessAlive(debuggee));

  EXPECT_EQ(c->Call("GDBTerminate", {{"Id", id}, {"Pid", debuggee}}).Result, true);
  EXPECT_TRUE(ProcessEnded(debuggee));
  EXPECT_EQ(c->Call("GDBStop", {{"Id", id}}).Result, true);
}

TEST_F(KernelLifeTest, FrontEndLeadsAProcessGroupOfItsOwn) {
  auto c = Session();
  const std::string script = dir_.File("script.txt");
  const std::string pidFile = dir_.File("pid.txt");
  std::ofstream(script) << "pidfile " << pidFile << "\nhang\n";
  ASSERT_EQ(c->Call("SetEnvEx", {{"Name", "FAKE_MI_SCRIPT"}, {"Value", script}}).Result, true);
  int32_t id = StartKernel(*c, test::HelperPath("fake_mi"));
  const int64_t frontEnd = ReadPid(pidFile);
  ASSERT_GT(frontEnd, 0);
  EXPECT_EQ(::getpgid(static_cast<pid_t>(frontEnd)), frontEnd);
  EXPECT_NE(::getpgid(static_cast<pid_t>(frontEnd)), ::getpgid(static_cast<pid_t>(Server().Pid())));
  EXPECT_EQ(c->Call("GDBStop", {{"Id", id}}).Result, true);
}

}  // namespace
}  // namespace korvid
