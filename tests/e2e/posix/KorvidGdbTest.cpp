// korvid-gdb, the stand-in for a local gdb, against the real server and the
// real gdb of this machine: output written after the prompt arrives without
// a request, -exec-interrupt and SIGINT reach a running debuggee, and every
// end (end of input, -gdb-exit, the relay killed) leaves nothing running.
// Also the GDB.* methods' refusals.
#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "e2e/KorvidctlSupport.h"
#include "support/Wait.h"
#include "util/Base64.h"

namespace korvid::test {
namespace {

const std::string kGdb = "/usr/bin/gdb";

std::string Debuggee() {
  return std::string(KORVID_HELPER_DIR) + "/debuggee";
}

std::string KorvidGdb() {
  return (std::filesystem::path(KORVIDCTL_BIN).parent_path() / "korvid-gdb").string();
}

// The parent of process `pid` (from /proc); 0 when it is gone.
int64_t ParentOf(int64_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  char state = 0;
  int64_t parent = 0;
  rest >> state >> parent;
  return parent;
}

// True once every process is gone within `limit`.
bool AllGoneWithin(const std::vector<int64_t>& pids, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    bool any = false;
    for (int64_t pid : pids) any = any || ProcessAlive(pid);
    if (!any) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

class KorvidGdbTest : public KorvidctlFixture {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kGdb) || KORVIDCTL_BIN[0] == '\0') {
      GTEST_SKIP() << "needs " << kGdb << " and korvidctl";
    }
    KorvidctlFixture::SetUp();
  }

  std::vector<std::string> Env() {
    return {"KORVID_PORT=" + std::to_string(Server().Port()),
            "KORVID_PASSWORD=" + Server().Password(),
            "KORVID_NAME=alice",
            "KORVID_HOST=",
            "KORVID_PROFILE=",
            "XDG_CONFIG_HOME=" + Temp("")};
  }

  std::unique_ptr<TChildProcess> Relay(const std::vector<std::string>& args) {
    return std::make_unique<TChildProcess>(TChildProcess::TOptions{KorvidGdb(), args, "", false},
                                           Env());
  }

  // A relay whose debuggee runs (`--loop`, started with -exec-run after
  // `setup`); the debuggee's process id.
  int64_t StartLooping(TChildProcess& relay, const std::string& setup) {
    relay.Write(setup + "-exec-run\n");
    EXPECT_TRUE(relay.WaitFor("^running")) << relay.Output();
    // The debuggee's own output, after the prompt: no request brings it out.
    EXPECT_TRUE(relay.WaitFor("looping\n")) << relay.Output();
    const std::string out = relay.Output();
    const std::string head = "thread-group-started,id=\"i1\",pid=\"";
    const size_t at = out.find(head);
    const size_t digits = at == std::string::npos ? 0 : at + head.size();
    if (at == std::string::npos || digits >= out.size() ||
        !std::isdigit(static_cast<unsigned char>(out[digits]))) {
      ADD_FAILURE() << "no process id in " << out;
      return 0;
    }
    return std::stoll(out.substr(digits));
  }
};

TEST_F(KorvidGdbTest, RunningDebuggeeIsInterruptedAndEndsWithTheInput) {
  auto relay = Relay({"--interpreter=mi2", "-q", "--args", Debuggee(), "--loop"});
  ASSERT_TRUE(relay->WaitFor("(gdb) \n")) << relay->Output();
  const int64_t debuggee = StartLooping(*relay, "-gdb-set mi-async on\n");
  ASSERT_GT(debuggee, 0);
  const int64_t frontEnd = ParentOf(debuggee);
  // A request while the debuggee runs goes at once and is answered at once.
  relay->Write("7-exec-interrupt\n");
  ASSERT_TRUE(relay->WaitFor("7^done")) << relay->Output();
  ASSERT_TRUE(relay->WaitFor("*stopped")) << relay->Output();
  relay->Write("8-exec-continue\n");
  ASSERT_TRUE(relay->WaitFor("8^running")) << relay->Output();
  // End of input while it runs: relay, front end and debuggee go.
  relay->CloseInput();
  EXPECT_EQ(relay->WaitExit(2000), 0) << relay->Output();
  EXPECT_TRUE(AllGoneWithin({debuggee, frontEnd}, std::chrono::milliseconds(2000)));
}

TEST_F(KorvidGdbTest, InterruptSignalStopsASynchronousRun) {
  // Without mi-async an adapter interrupts gdb with SIGINT, as at a terminal.
  auto relay = Relay({"--interpreter=mi2", "--args", Debuggee(), "--loop"});
  ASSERT_TRUE(relay->WaitFor("(gdb) \n")) << relay->Output();
  const int64_t debuggee = StartLooping(*relay, "");
  ASSERT_GT(debuggee, 0);
  relay->Signal(SIGINT);
  ASSERT_TRUE(relay->WaitFor("*stopped,reason=\"signal-received\",signal-name=\"SIGINT\""))
      << relay->Output();
  relay->Write("-gdb-exit\n");
  ASSERT_TRUE(relay->WaitFor("^exit")) << relay->Output();
  // -gdb-exit ends the relay although its input stays open.
  EXPECT_EQ(relay->WaitExit(2000), 0) << relay->Output();
  EXPECT_TRUE(AllGoneWithin({debuggee}, std::chrono::milliseconds(2000)));
}

TEST_F(KorvidGdbTest, KilledRelayTakesFrontEndAndDebuggeeAlong) {
  for (int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(signal);
    auto relay = Relay({"--interpreter=mi3", "--args", Debuggee(), "--loop"});
    ASSERT_TRUE(relay->WaitFor("(gdb) \n")) << relay->Output();
    const int64_t debuggee = StartLooping(*relay, "-gdb-set mi-async on\n");
    ASSERT_GT(debuggee, 0);
    const int64_t frontEnd = ParentOf(debuggee);
    ASSERT_GT(frontEnd, 1);
    relay->Signal(signal);
    relay->WaitExit(2000);
    // The server stops the kernel with the relay's sessions, not after the
    // grace period.
    EXPECT_TRUE(AllGoneWithin({debuggee, frontEnd}, std::chrono::milliseconds(2000)));
  }
}

// An adapter that gives the debuggee a terminal of its own machine gets
// the debuggee's output back as target output, run after run, with the
// text escaped as the front end escapes it.
TEST_F(KorvidGdbTest, DebuggeeTerminalOutputComesBackAsTargetOutput) {
  auto relay = Relay(
      {"--interpreter=mi2", "-q", "--args", Debuggee(), "--echo", "to stdout", "to \"stderr\"\t!"});
  ASSERT_TRUE(relay->WaitFor("(gdb) \n")) << relay->Output();
  relay->Write("5-inferior-tty-set /dev/pts/on-the-client\n6-inferior-tty-show\n");
  ASSERT_TRUE(relay->WaitFor("6^done,inferior_tty_terminal=\"/dev/pts/")) << relay->Output();
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const size_t from = relay->Output().size();
    relay->Write(std::to_string(7 + run) + "-exec-run\n");
    auto after = [&](const std::string& text) {
      return test::WaitFor([&] { return relay->Output().find(text, from) != std::string::npos; },
                           20);
    };
    EXPECT_TRUE(after("*stopped,reason=\"exited-normally\"")) << relay->Output().substr(from);
    EXPECT_TRUE(after("@\"to stdout\\n\"\n")) << relay->Output().substr(from);
    EXPECT_TRUE(after("@\"to \\\"stderr\\\"\\t!\\n\"\n")) << relay->Output().substr(from);
  }
  relay->CloseInput();
  EXPECT_EQ(relay->WaitExit(2000), 0) << relay->Output();
}

TEST_F(KorvidGdbTest, CommandLineAsGdbTakesIt) {
  struct TCase {
    std::vector<std::string> Args;
    int Code;
    std::string Says;
  } cases[] = {
      {{"--version"}, 0, "GNU gdb"},
      {{"--interpreter=console"}, 2, "machine interface only"},
      {{"-i", "mi2", "--tui"}, 2, "--tui: gdb's text user interface needs a terminal"},
      {{"-batch", "--interpreter=mi"}, 2, "-batch: korvid-gdb relays"},
      {{"-q"}, 2, "give --interpreter=mi"},
      {{"--interpreter=mi2", "--args"}, 2, "--args: a program must follow"},
      {{"--help"}, 0, "Usage: korvid-gdb"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args.front());
    TChildProcess child({KorvidGdb(), c.Args, "", false}, Env());
    child.CloseInput();
    EXPECT_EQ(child.WaitExit(20000), c.Code) << child.Output();
    EXPECT_TRUE(Contains(child.Output(), c.Says)) << child.Output();
  }
  // -ex goes to the server's gdb, which runs in the session directory.
  auto relay = Relay({"--interpreter=mi2", "-nx", "-ex", "echo from-ex\\n"});
  ASSERT_TRUE(relay->WaitFor("from-ex")) << relay->Output();
  relay->Write("-environment-pwd\n");
  ASSERT_TRUE(relay->WaitFor("^done,cwd=\"" + Session().substr(0, Session().size() - 1) + "\""))
      << relay->Output();
  relay->CloseInput();
  EXPECT_EQ(relay->WaitExit(2000), 0) << relay->Output();
}

// KORVID_GDB_ENV=* passes the IDE's environment; a variable the server
// cannot take is named and left out, not a reason to fail the start.
TEST_F(KorvidGdbTest, AllVariablesPassButOneTooLongIsNamedAndLeftOut) {
  std::vector<std::string> env = Env();
  env.insert(env.end(),
             {"KORVID_GDB_ENV=*", "KV_HUGE=" + std::string(40000, 'h'), "KV_SMALL=passed"});
  TChildProcess relay({KorvidGdb(), {"--interpreter=mi2", "-q"}, "", false}, env);
  relay.Write("-interpreter-exec console \"show environment KV_SMALL\"\n");
  ASSERT_TRUE(relay.WaitFor("KV_SMALL = passed")) << relay.Output();
  EXPECT_TRUE(Contains(relay.Output(), "KV_HUGE is not passed to the server's gdb: longer than"))
      << relay.Output();
  relay.CloseInput();
  EXPECT_EQ(relay.WaitExit(2000), 0) << relay.Output();
}

TEST_F(KorvidGdbTest, MissingPasswordWithoutTerminalIsAnErrorNotAPrompt) {
  std::vector<std::string> env = Env();
  env[1] = "KORVID_PASSWORD";  // unset
  TChildProcess child({KorvidGdb(), {"--interpreter=mi2"}, "", false}, env);
  EXPECT_EQ(child.WaitExit(20000), 1) << child.Output();
  EXPECT_TRUE(Contains(child.Output(), "no password")) << child.Output();
}

TEST_F(KorvidGdbTest, RelayMethodsRefuseBadInput) {
  auto session = Server().OpenSession("bob");
  struct TCase {
    std::string Method;
    client::TJson Params;
    std::string Says;
  } cases[] = {
      {"GDB.Start",
       {{"Interpreter", "console"}, {"Args", nullptr}, {"Env", nullptr}},
       "not a machine interface"},
      {"GDB.Start",
       {{"Interpreter", "mi2"}, {"Args", {"-q", "--interpreter=console"}}, {"Env", nullptr}},
       "argument 2 (\"--interpreter=console\") chooses the interpreter"},
      // gdb takes any unambiguous abbreviation of the option.
      {"GDB.Start",
       {{"Interpreter", "mi2"}, {"Args", {"--int=console"}}, {"Env", nullptr}},
       "argument 1 (\"--int=console\") chooses the interpreter"},
      {"GDB.Start",
       {{"Interpreter", "mi2"}, {"Args", {"-q", "-interp", "console"}}, {"Env", nullptr}},
       "argument 2 (\"-interp\") chooses the interpreter"},
      // "--args" as an option's value does not end gdb's options.
      {"GDB.Start",
       {{"Interpreter", "mi2"}, {"Args", {"--eval", "--args", "--inte=console"}}, {"Env", nullptr}},
       "argument 3 (\"--inte=console\") chooses the interpreter"},
      {"GDB.Start",
       {{"Interpreter", "mi2"}, {"Args", {1}}, {"Env", nullptr}},
       "argument 1 is not a text"},
      {"GDB.Start",
       {{"Interpreter", "mi2"}, {"Args", nullptr}, {"Env", {"NOVALUE"}}},
       "environment entry 1 (\"NOVALUE\") is not NAME=value"},
      {"GDB.Start",
       {{"Interpreter", "mi2"}, {"Args", nullptr}, {"Env", {"KV_BIG=" + std::string(40000, 'b')}}},
       "environment entry 1 (\"KV_BIG\") is longer than 32 KiB"},
      {"GDB.Read", {{"Id", 99999}, {"Wait", 0}}, "Invalid GDB kernel id: 99999"},
      {"GDB.Write", {{"Id", 99999}, {"In", "LWd"}}, "not base64"},
      {"GDB.Write", {{"Id", 99999}, {"In", "LWdkYgo="}}, "Invalid GDB kernel id: 99999"},
      {"GDB.Interrupt", {{"Id", 99999}}, "Invalid GDB kernel id: 99999"},
      {"GDB.Input", {{"Id", 99999}, {"In", nullptr}}, "Invalid GDB kernel id: 99999"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Method + " " + c.Params.dump());
    try {
      session->Call(c.Method, c.Params);
      ADD_FAILURE() << "no error";
    } catch (const client::ECallError& e) {
      EXPECT_TRUE(Contains(e.what(), c.Says)) << e.what();
    }
  }
  // The session stays usable; a kernel it started reads and writes.
  // The environment given reaches the front end, and so do the program's
  // own arguments after --args, options of gdb's name included.
  auto started = session->Call(
      "GDB.Start", {{"Interpreter", "mi2"},
                    {"Args", {"-q", "--args", Debuggee(), "-i", "x", "--interpreter=console"}},
                    {"Env", {"KV_RELAY_TEST=odd value=1"}}});
  const int32_t id = started.Result.get<int32_t>();
  session->Call("GDB.Write", {{"Id", id},
                              {"In", util::Base64Encode("-interpreter-exec console \"show "
                                                        "environment KV_RELAY_TEST\"\n"
                                                        "-interpreter-exec console \"show "
                                                        "args\"\n"
                                                        "-gdb-exit\n")}});
  std::string out;
  for (int i = 0; i < 100; ++i) {
    auto r = session->Call("GDB.Read", {{"Id", id}, {"Wait", 2000}});
    if (r.Result.contains("Out")) {
      out += util::Base64Decode(r.Result["Out"].get<std::string>()).value_or("");
    }
    if (r.Result.value("Ended", false)) break;
  }
  EXPECT_TRUE(Contains(out, "KV_RELAY_TEST = odd value=1")) << out;
  EXPECT_TRUE(Contains(out, "-i x --interpreter=console")) << out;
  EXPECT_TRUE(Contains(out, "^exit")) << out;
  session->Call("GDBStop", {{"Id", id}});
}

// GDB.Input passes each piece of its stream on as it arrives: requests are
// answered while the stream is still open. A request that gives the
// debuggee a terminal is rewritten whole even when it arrives split.
TEST_F(KorvidGdbTest, InputStreamReachesTheFrontEndAsItArrives) {
  auto writer = Server().OpenSession("bob");
  auto reader = Server().OpenSession("bob");
  const int32_t id =
      writer->Call("GDB.Start", {{"Interpreter", "mi2"}, {"Args", {"-q"}}, {"Env", nullptr}})
          .Result.get<int32_t>();
  std::string out;
  // Reads until `what` came (or a few seconds passed).
  auto readUntil = [&](const std::string& what) {
    for (int i = 0; i < 50 && !Contains(out, what); ++i) {
      auto r = reader->Call("GDB.Read", {{"Id", id}, {"Wait", 100}});
      if (r.Result.contains("Out")) {
        out += util::Base64Decode(r.Result["Out"].get<std::string>()).value_or("");
      }
    }
    return Contains(out, what);
  };
  const std::vector<std::string> pieces = {"-inferior-tty-se", "t /dev/pts/client-side\n7-infer",
                                           "ior-tty-show\n"};
  size_t next = 0;
  bool answeredInStream = false;
  client::TCallOptions options;
  options.SendEachPiece = true;
  options.InStream = [&](void* buf, int64_t count) -> int64_t {
    if (next < pieces.size()) {
      const std::string& piece = pieces[next++];
      EXPECT_LE(static_cast<int64_t>(piece.size()), count);
      std::memcpy(buf, piece.data(), piece.size());
      return static_cast<int64_t>(piece.size());
    }
    // The stream stays open until the answer came.
    answeredInStream = readUntil("7^done,inferior_tty_terminal=");
    return 0;
  };
  auto written = writer->Call("GDB.Input", {{"Id", id}, {"In", {{"$stream", true}}}}, options);
  EXPECT_TRUE(answeredInStream) << out;
  size_t sent = 0;
  for (const std::string& piece : pieces) sent += piece.size();
  EXPECT_EQ(written.Result.get<int64_t>(), static_cast<int64_t>(sent)) << "bytes taken";
  EXPECT_FALSE(Contains(out, "client-side")) << out;
  EXPECT_TRUE(Contains(out, "7^done,inferior_tty_terminal=\"/dev/")) << out;
  writer->Call("GDBStop", {{"Id", id}});
}

}  // namespace
}  // namespace korvid::test
