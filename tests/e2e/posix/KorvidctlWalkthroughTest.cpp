// The README's walkthrough, command by command, against the real server:
// info, sync a sample program, run it, fetch its output, watch a run, list
// and stop a program, change a file and sync again (only that file moves),
// debug it with GDB.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "e2e/KorvidctlSupport.h"

namespace korvid::test {
namespace {

namespace fs = std::filesystem;

class KorvidctlWalkthroughTest : public KorvidctlFixture {
 protected:
  // korvidctl as the walkthrough types it: password from KORVID_PASSWORD,
  // no session name, run in the directory that holds hello/.
  TCtlResult Step(const std::vector<std::string>& args, const std::string& input = "") {
    // Step passes only the port, never a session name; the password comes from KORVID_PASSWORD,
    // set for the whole test, and the working directory is temp_.Path(), so "hello" and
    // "greeting.txt" resolve under Temp().
    std::vector<std::string> all = {"--port", std::to_string(Server().Port())};
    all.insert(all.end(), args.begin(), args.end());
    return RunRaw(all, input, temp_.Path());
  }
};

TEST_F(KorvidctlWalkthroughTest, DeployRunChangeAndDebugASampleProgram) {
  TScopedEnv password("KORVID_PASSWORD", Server().Password());

  TCtlResult info = Step({"info"});
  ASSERT_EQ(info.Code, 0) << info.Output;
  const std::string marker = "scratch dir: ";
  const size_t at = info.Output.find(marker);
  ASSERT_NE(at, std::string::npos) << info.Output;
  // Takes the text between the marker and the next line break: "scratch dir: /srv/s/\n" gives
  // "/srv/s/". Later paths append "demo/..." straight onto it, so it is used as a prefix.
  const std::string scratch =
      info.Output.substr(at + marker.size(), info.Output.find('\n', at) - at - marker.size());
  EXPECT_EQ(scratch, Server().ScratchDir());

  WriteFile(Temp("hello/hello.cpp"),
            "#include <fstream>\n"
            "int main(int argc, char** argv) {\n"
            "  std::ofstream(\"greeting.txt\") << \"hello, \" << (argc > 1 ? argv[1] : "
            "\"world\") << \"\\n\";\n"
            "}\n");
  {
    // Built with -g -O0 so that GDB can later break at main and report its frame by function name.
    TChildProcess cc({"/usr/bin/g++",
                      {"-g", "-O0", "-o", "hello/hello", "hello/hello.cpp"},
                      temp_.Path(),
                      false});
    ASSERT_EQ(cc.WaitExit(120000), 0) << cc.Output();
  }
  WriteFile(Temp("hello/notes.txt"), "first notes\n");

  TCtlResult sync = Step({"sync", "hello", "demo"});
  ASSERT_EQ(sync.Code, 0) << sync.Output;
  // Three files: the compiled hello, hello.cpp and notes.txt.
  EXPECT_TRUE(Contains(sync.Output, "uploaded 3 files")) << sync.Output;
  TCtlResult ls = Step({"ls", "-l", "demo"});
  ASSERT_EQ(ls.Code, 0) << ls.Output;
  // The leading spaces and trailing newline keep "hello" from matching inside "hello.cpp".
  for (const char* name : {"  hello\n", "  hello.cpp\n", "  notes.txt\n"}) {
    EXPECT_TRUE(Contains(ls.Output, name)) << ls.Output;
  }

  // Without --wait, run returns while the program may still be running, so the loop polls up to
  // 1500 × 20 ms = 30 s for the file it writes in demo/.
  TCtlResult run = Step({"run", "demo/hello", "korvid"});
  ASSERT_EQ(run.Code, 0) << run.Output;
  const std::string greeting = scratch + "demo/greeting.txt";
  for (int i = 0; i < 1500 && ReadFile(greeting).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  TCtlResult get = Step({"get", "demo/greeting.txt", "greeting.txt"});
  ASSERT_EQ(get.Code, 0) << get.Output;
  EXPECT_EQ(ReadFile(Temp("greeting.txt")), "hello, korvid\n");

  TCtlResult watched = Step({"run", "--wait", "demo/hello", "korvid"});
  EXPECT_EQ(watched.Code, 0) << watched.Output;
  // cat echoes the forwarded input, so an output of exactly the input shows that --wait adds
  // nothing of its own to standard output.
  TCtlResult cat = Step({"run", "--wait", "--stdin", "/bin/cat"}, "one\ntwo\n");
  EXPECT_EQ(cat.Code, 0) << cat.Output;
  EXPECT_EQ(cat.Output, "one\ntwo\n");

  TCtlResult sleeper = Step({"run", "/bin/sleep", "600"});
  ASSERT_EQ(sleeper.Code, 0) << sleeper.Output;
  const size_t pidAt = sleeper.Output.find("(pid ");
  ASSERT_NE(pidAt, std::string::npos) << sleeper.Output;
  // The 5 skips "(pid "; the pid runs up to the closing parenthesis.
  const std::string pid =
      sleeper.Output.substr(pidAt + 5, sleeper.Output.find(')', pidAt) - pidAt - 5);
  TCtlResult ps = Step({"ps"});
  ASSERT_EQ(ps.Code, 0) << ps.Output;
  // The trailing space keeps a shorter pid from matching as a prefix of a longer one.
  EXPECT_TRUE(Contains(ps.Output, pid + " ")) << ps.Output;
  EXPECT_TRUE(Contains(ps.Output, "/bin/sleep\" 600")) << ps.Output;
  // Stops the 600-second sleeper so that it does not outlive the test.
  TCtlResult kill = Step({"kill", "-INT", pid});
  EXPECT_EQ(kill.Code, 0) << kill.Output;

  WriteFile(Temp("hello/notes.txt"), "second notes\n");
  // greeting.txt exists only on the server, so sync plans its removal; the binary and hello.cpp
  // are unchanged and must not be uploaded.
  TCtlResult plan = Step({"sync", "--dry-run", "hello", "demo"});
  ASSERT_EQ(plan.Code, 0) << plan.Output;
  EXPECT_TRUE(Contains(plan.Output, "upload  notes.txt (changed")) << plan.Output;
  EXPECT_TRUE(Contains(plan.Output, "remove  greeting.txt")) << plan.Output;
  EXPECT_FALSE(Contains(plan.Output, "upload  hello")) << plan.Output;
  TCtlResult again = Step({"sync", "hello", "demo"});
  ASSERT_EQ(again.Code, 0) << again.Output;
  // The counts match the plan: notes.txt uploaded, hello and hello.cpp skipped, greeting.txt
  // removed.
  EXPECT_TRUE(Contains(again.Output, "uploaded 1 files")) << again.Output;
  EXPECT_TRUE(Contains(again.Output, "skipped 2 unchanged")) << again.Output;
  EXPECT_TRUE(Contains(again.Output, "removed 1 files")) << again.Output;
  EXPECT_EQ(ReadFile(scratch + "demo/notes.txt"), "second notes\n");
  EXPECT_FALSE(fs::exists(greeting));

  // GDB/MI commands fed on standard input: the breakpoint, the hit, the stack listing and, after
  // -exec-continue, the normal exit each leave a record that is checked below.
  TCtlResult gdb = Step({"gdb"}, "-environment-cd " + scratch + "demo\n" +
                                     "-file-exec-and-symbols " + scratch + "demo/hello\n" +
                                     "-break-insert main\n"
                                     "-exec-run\n"
                                     "-stack-list-frames\n"
                                     "-exec-continue\n");
  EXPECT_EQ(gdb.Code, 0) << gdb.Output;
  EXPECT_TRUE(Contains(gdb.Output, "^done,bkpt=")) << gdb.Output;
  EXPECT_TRUE(Contains(gdb.Output, "reason=\"breakpoint-hit\"")) << gdb.Output;
  EXPECT_TRUE(Contains(gdb.Output, "^done,stack=[frame={level=\"0\"")) << gdb.Output;
  EXPECT_TRUE(Contains(gdb.Output, "func=\"main\"")) << gdb.Output;
  EXPECT_TRUE(Contains(gdb.Output, "*stopped,reason=\"exited-normally\"")) << gdb.Output;
}

}  // namespace
}  // namespace korvid::test
