// korvidctl run --wait, ps, kill and the gdb relay's interrupt and end of
// input, through the real binaries.
#include <csignal>
#include <fstream>

#include "e2e/KorvidctlSupport.h"
#include "helpers/KvChildReport.h"

namespace korvid::test {
namespace {

namespace fs = std::filesystem;
using client::TJson;

class KorvidctlProcess : public KorvidctlFixture {
 protected:
  void SetUp() override {
    KorvidctlFixture::SetUp();
    fs::create_directories(Session());
    fs::copy_file(HelperPath("kv_child"), Session() + "kv_child");
  }
  // The ids `korvidctl ps` lists.
  std::vector<int64_t> Listed() {
    TCtlResult r = Ctl({"--json", "ps"});
    EXPECT_EQ(r.Code, 0) << r.Output;
    std::vector<int64_t> ids;
    for (const TJson& p : TJson::parse(r.Output)) ids.push_back(p["Id"]);
    return ids;
  }
  // Waits for a pid file the test child's --grandchild writes.
  std::string PidFrom(const std::string& path) {
    EXPECT_TRUE(WaitFor([&] { return fs::exists(path); })) << path;
    std::ifstream in(path);
    std::string pid;
    std::getline(in, pid);
    return pid;
  }
};

TEST_F(KorvidctlProcess, RunWaitShowsBothStreamsAndEndsWithTheProgramsStatus) {
  struct {
    std::vector<std::string> Args;
    std::string Input;
    int Code;
    std::vector<std::string> Shown;
  } cases[] = {
      {{"run", "--wait", "kv_child", "--out=to stdout", "--err=to stderr", "--exit=3"},
       "",
       3,
       {"to stdout\n", "to stderr\n"}},
      {{"run", "--wait", "kv_child", "--out=bye", "--signal=15"}, "", 128 + 15, {"bye\n"}},
      {{"run", "--wait", "--stdin", "kv_child", "--echo-input"},
       "line one\nline two\n",
       0,
       {"line one\nline two\n", "input ended\n"}},
      // Without --stdin the program's input is empty, not the terminal's.
      {{"run", "--wait", "kv_child", "--echo-input", "--exit=5"}, "unseen\n", 5, {"input ended\n"}},
      {{"run", "--wait", "missing"}, "", 1, {"Could not find program, '" + Session() + "missing'"}},
      {{"run", "--stdin", "kv_child"}, "", 2, {"--stdin needs --wait"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args.back());
    TCtlResult r = Ctl(c.Args, c.Input);
    EXPECT_EQ(r.Code, c.Code) << r.Output;
    for (const std::string& part : c.Shown) EXPECT_TRUE(Contains(r.Output, part)) << r.Output;
    EXPECT_FALSE(Contains(r.Output, "unseen")) << r.Output;
  }
}

TEST_F(KorvidctlProcess, CtrlCOrALostClientKillsTheProgramAndItsGroup) {
  struct {
    std::string Name;
    int Signal;
    int Code;
  } cases[] = {{"ctrl-c", SIGINT, 130}, {"lost", SIGKILL, 128 + SIGKILL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string pidFile = Temp(c.Name + ".pid");
    TChildProcess run({KORVIDCTL_BIN,
                       CtlArgs({"run", "--wait", "kv_child", "--out=started",
                                "--grandchild=" + pidFile, "--sleep=120000"}),
                       "", false});
    ASSERT_TRUE(run.WaitFor("started\n")) << run.Output();
    const std::string grandchild = PidFrom(pidFile);
    ASSERT_TRUE(ProcessAlive(grandchild));
    run.Signal(c.Signal);
    EXPECT_EQ(run.WaitExit(60000), c.Code) << run.Output();
    EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(grandchild); })) << grandchild;
    EXPECT_TRUE(WaitFor([&] { return Listed().empty(); }));
  }
}

TEST_F(KorvidctlProcess, RunPrintsThePidThatPsListsAndKillEnds) {
  TCtlResult started = Ctl({"run", "kv_child", "--sleep=120000"});
  ASSERT_EQ(started.Code, 0) << started.Output;
  const size_t at = started.Output.find("(pid ");
  ASSERT_NE(at, std::string::npos) << started.Output;
  const std::string pid = started.Output.substr(at + 5, started.Output.find(')', at) - at - 5);
  ASSERT_TRUE(ProcessAlive(pid)) << pid;

  TCtlResult ps = Ctl({"ps"});
  ASSERT_EQ(ps.Code, 0) << ps.Output;
  EXPECT_TRUE(Contains(ps.Output, pid + " ")) << ps.Output;
  EXPECT_TRUE(Contains(ps.Output, "alice")) << ps.Output;
  // HOW says which korvidctl command started it, not the method's name.
  EXPECT_TRUE(Contains(ps.Output, " run ")) << ps.Output;
  EXPECT_FALSE(Contains(ps.Output, "TServerMethods.Run")) << ps.Output;
  EXPECT_TRUE(Contains(ps.Output, "--sleep=120000")) << ps.Output;

  struct {
    std::vector<std::string> Args;
    int Code;
    std::string Shown;
  } refused[] = {
      {{"kill", "1"}, 1, "No program with id 1 was started by this server"},
      // An unknown signal is a usage error, found before any connection.
      {{"kill", "-NOPE", pid}, 2, "kill: unknown signal 'NOPE'"},
      {{"kill", "-FOO", pid}, 2, "kill: unknown signal 'FOO'"},
      {{"kill", "-TERM"}, 2, "kill needs the ID"},
      {{"kill", "x1"}, 2, "kill wants [-SIGNAL] ID"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.Args.back());
    TCtlResult k = Ctl(r.Args);
    EXPECT_EQ(k.Code, r.Code) << k.Output;
    EXPECT_TRUE(Contains(k.Output, r.Shown)) << k.Output;
  }
  EXPECT_TRUE(ProcessAlive(pid));
  TCtlResult killed = Ctl({"kill", "-KILL", pid});
  EXPECT_EQ(killed.Code, 0) << killed.Output;
  EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(pid) && Listed().empty(); }));
}

// Each failure names the thing that is wrong, and a wrong form points at the
// right one; a working directory that is not one stops the start.
TEST_F(KorvidctlProcess, ErrorsNameTheRightThing) {
  WriteFile(Session() + "dir/file.txt", "x");
  WriteFile(Temp("local.txt"), "x");
  fs::copy_file(HelperPath("kv_child"), Session() + "noexec");
  fs::permissions(Session() + "noexec", fs::perms::owner_read | fs::perms::owner_write);
  const std::string cwdReport = Temp("cwd.txt");
  struct {
    std::vector<std::string> Args;
    int Code;
    std::vector<std::string> Shown;
  } cases[] = {
      {{"get", "-r", "dir/file.txt", Temp("x")}, 2, {"a remote file, not a directory", "get dir"}},
      {{"get", "dir", Temp("y")}, 2, {"a remote directory", "'get -r dir'"}},
      {{"sync", Temp("local.txt"), "dep"}, 2, {Temp("local.txt") + " is not a directory", "put"}},
      {{"sync", Temp("nothing"), "dep"}, 1, {"no such local directory: " + Temp("nothing")}},
      {{"run", "dir"}, 1, {"dir is a directory on the server, not a program"}},
      {{"run", "--wait", "dir"}, 1, {"run dir: dir is a directory on the server"}},
      {{"run", "--wait", "noexec"}, 1, {"run noexec:", "Permission denied"}},
      {{"run", "--cwd", "/nonexistent", "kv_child", "--report=" + cwdReport},
       1,
       {"Working directory not found or not a directory", "/nonexistent"}},
      {{"run", "--cwd", "dir/file.txt", "kv_child", "--report=" + cwdReport},
       1,
       {"Working directory not found or not a directory", "dir/file.txt"}},
      {{"run", "--wait", "--cwd", "/nonexistent", "kv_child", "--report=" + cwdReport},
       1,
       {"/nonexistent"}},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& a : c.Args) line += a + " ";
    SCOPED_TRACE(line);
    TCtlResult r = Ctl(c.Args);
    EXPECT_EQ(r.Code, c.Code) << r.Output;
    for (const std::string& text : c.Shown) EXPECT_TRUE(Contains(r.Output, text)) << r.Output;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(cwdReport)) << "a program started in another directory";
}

TEST_F(KorvidctlProcess, GdbEndOfInputWaitsForTheProgramsEndAndReportsErrors) {
  const std::string debuggee = HelperPath("debuggee");
  // All requests at once, input ends at once: the exit of the program is
  // still relayed.
  TCtlResult run = Ctl({"gdb"}, "-file-exec-and-symbols " + debuggee + "\n-exec-run\n");
  EXPECT_EQ(run.Code, 0) << run.Output;
  EXPECT_TRUE(Contains(run.Output, "sum=66")) << run.Output;
  EXPECT_TRUE(Contains(run.Output, "*stopped,reason=\"exited-normally\"")) << run.Output;

  TCtlResult bad = Ctl({"gdb"}, "-no-such-request\n-data-evaluate-expression 1+1\n");
  EXPECT_EQ(bad.Code, 1) << bad.Output;
  EXPECT_TRUE(Contains(bad.Output, "^error")) << bad.Output;
  EXPECT_TRUE(Contains(bad.Output, "^done,value=\"2\"")) << bad.Output;
}

TEST_F(KorvidctlProcess, GdbWithAFrontEndThatCannotStartFailsAtOnceAndSaysWhy) {
  // An lldb-mi is on the server's PATH, but the LLDB kernel's fall-back
  // front end, gdb, refuses the LLDB kernel's arguments and ends.
  WriteFile(Temp("lldb/lldb-mi"), "");
  const std::string path = Ctl({"env", "PATH"}).Output;
  ASSERT_EQ(Ctl({"env", "PATH=" + Temp("lldb") + ":" + path.substr(0, path.find('\n'))}).Code, 0);
  for (const char* input : {"", "-gdb-version\n-data-evaluate-expression 1+1\n"}) {
    SCOPED_TRACE(input);
    TCtlResult r = Ctl({"gdb", "--lldb"}, input);
    EXPECT_EQ(r.Code, 1) << r.Output;
    EXPECT_TRUE(Contains(r.Output,
                         "gdb: the debugger did not start: Debugger front end "
                         "'gdb' ended before its first prompt (exit status 1)"))
        << r.Output;
    EXPECT_TRUE(Contains(r.Output, "--interpreter")) << "what the front end said: " << r.Output;
  }
}

// run --wait -t: the program sees a terminal of the client's size (24 x 80
// when korvidctl has none), and Ctrl-C reaches it as SIGINT.
TEST_F(KorvidctlProcess, RunWaitTtyGivesTheProgramATerminal) {
  TCtlResult plain = Ctl({"run", "--wait", "/usr/bin/tty"});
  EXPECT_EQ(plain.Code, 1) << plain.Output;
  EXPECT_TRUE(Contains(plain.Output, "not a tty")) << plain.Output;
  TCtlResult tty = Ctl({"run", "--wait", "-t", "/usr/bin/tty"});
  EXPECT_EQ(tty.Code, 0) << tty.Output;
  EXPECT_TRUE(Contains(tty.Output, "/dev/pts/")) << tty.Output;
  TCtlResult size = Ctl({"run", "--wait", "-t", "/bin/stty", "size"});
  EXPECT_EQ(size.Code, 0) << size.Output;
  EXPECT_TRUE(Contains(size.Output, "24 80")) << size.Output;
  // Input typed goes to the program; the terminal does not echo it twice.
  TCtlResult input = Ctl({"run", "--wait", "-t", "/bin/sh", "-c", "read x; echo got $x"}, "abc\n");
  EXPECT_EQ(input.Code, 0) << input.Output;
  EXPECT_TRUE(Contains(input.Output, "got abc")) << input.Output;
  EXPECT_FALSE(Contains(input.Output, "abc\r\ngot")) << input.Output;
  EXPECT_EQ(Ctl({"run", "-t", "/usr/bin/tty"}).Code, 2);

  TChildProcess run(
      {KORVIDCTL_BIN, CtlArgs({"run", "--wait", "-t", "/bin/sleep", "60"}), "", false});
  ASSERT_TRUE(WaitFor([&] { return !Listed().empty(); })) << run.Output();
  run.Signal(SIGINT);
  EXPECT_EQ(run.WaitExit(30000), 130) << run.Output();
  EXPECT_TRUE(WaitFor([&] { return Listed().empty(); }));
}

// Console mode with the real gdb: console commands in, the console's text
// out, no machine-interface records.
TEST_F(KorvidctlProcess, GdbConsoleModeSpeaksTheConsoleLanguage) {
  TCtlResult r = Ctl({"gdb", "--console"}, "print 6*7\nlist main\n-gdb-version\n");
  if (Contains(r.Output, "Could not find program")) GTEST_SKIP() << "no gdb: " << r.Output;
  EXPECT_EQ(r.Code, 1) << r.Output;  // the unknown symbol is an error
  EXPECT_TRUE(Contains(r.Output, "$1 = 42\n")) << r.Output;
  // The error shows once, though gdb sends it as a log record and a result.
  const std::string error = "No symbol table is loaded.";
  const size_t at = r.Output.find(error);
  EXPECT_NE(at, std::string::npos) << r.Output;
  EXPECT_EQ(r.Output.find(error, at + 1), std::string::npos) << r.Output;
  EXPECT_TRUE(Contains(r.Output, "GNU gdb")) << r.Output;
  EXPECT_TRUE(Contains(r.Output, "(gdb) ")) << r.Output;
  for (const char* record : {"~\"", "^done", "^error,", "=thread-group"}) {
    EXPECT_FALSE(Contains(r.Output, record)) << record << " in " << r.Output;
  }
}

// Without an LLDB front end on the server, --lldb says so and where it
// looked, instead of passing on gdb's complaint about LLDB's arguments.
TEST_F(KorvidctlProcess, GdbLldbWithoutAnLldbFrontEndSaysWhereItLooked) {
  fs::create_directories(Temp("bin1"));
  ASSERT_EQ(Ctl({"env", "PATH=" + Temp("bin1") + ":" + Temp("bin2")}).Code, 0);
  TCtlResult r = Ctl({"gdb", "--lldb"});
  EXPECT_EQ(r.Code, 1) << r.Output;
  EXPECT_TRUE(Contains(r.Output, "no LLDB front end found")) << r.Output;
  EXPECT_TRUE(Contains(r.Output, Temp("bin1") + "/lldb-mi, " + Temp("bin2") + "/lldb-mi"))
      << r.Output;
  EXPECT_FALSE(Contains(r.Output, "--interpreter")) << r.Output;
}

TEST_F(KorvidctlProcess, CtrlCInGdbStopsARunningDebuggeeAndTheRelayGoesOn) {
  TChildProcess relay({KORVIDCTL_BIN, CtlArgs({"gdb"}), "", false});
  ASSERT_TRUE(relay.WaitFor("(gdb)\n")) << relay.Output();
  relay.Write("-file-exec-and-symbols " + HelperPath("debuggee") +
              "\n-exec-arguments --loop\n-exec-run\n");
  ASSERT_TRUE(relay.WaitFor("looping\n", 60000)) << relay.Output();
  // Running, and it would run for ever: only the interrupt stops it.
  ASSERT_FALSE(Contains(relay.Output(), "*stopped")) << relay.Output();
  relay.Signal(SIGINT);
  ASSERT_TRUE(relay.WaitFor("*stopped,reason=\"signal-received\"", 60000)) << relay.Output();
  EXPECT_TRUE(relay.Running()) << "Ctrl-C ends the relay instead of interrupting";
  // Stopped: the debugger answers about the debuggee, then lets it go on.
  relay.Write("-data-evaluate-expression 6*7\n-exec-continue\n");
  ASSERT_TRUE(relay.WaitFor("^done,value=\"42\"", 60000)) << relay.Output();
  ASSERT_TRUE(relay.WaitFor("*running", 60000)) << relay.Output();
  // A second interrupt works as well, and so does the end of input after it.
  relay.Signal(SIGINT);
  ASSERT_TRUE(relay.WaitFor("*stopped", 60000)) << relay.Output();
  relay.CloseInput();
  EXPECT_EQ(relay.WaitExit(60000), 0) << relay.Output();
  // Nothing of the relay's own requests is shown.
  EXPECT_FALSE(Contains(relay.Output(), "770077")) << relay.Output();
  EXPECT_FALSE(Contains(relay.Output(), "mi-async")) << relay.Output();
}

}  // namespace
}  // namespace korvid::test
