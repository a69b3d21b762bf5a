/*
 * Checks LaunchProcess and the calls that wait for, signal, duplicate and detach the process it
 * returns. Most tests start the kv_child helper, which can exit with a code, kill itself with a
 * signal, sleep, and write a report of its argv, environment, working directory, descriptors and
 * session. A child ended by signal n reports 128 + n. TProcess has one owner that collects the
 * exit status; duplicates may signal and watch the process but never collect it, and detached
 * processes are reaped in the background, optionally with an exit callback.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "helpers/KvChildReport.h"
#include "platform/Env.h"
#include "platform/Files.h"
#include "platform/Pipe.h"
#include "platform/Process.h"

namespace korvid::platform {
namespace {

using test::HelperPath;
using test::TKvChildReport;
using test::TTempDir;

// Tells whether the list holds exactly the string s.
bool Contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// Args is the full argv, passed as given, including an empty argument and one with a space. Env
// becomes the whole environment in order, keeping a duplicate name and a value that contains "=".
// WorkDir applies only to the child, so the server's own directory is the same afterwards.
TEST(ProcessLaunch, ChildGetsExactArgsEnvAndWorkDirWhileServerDirStays) {
  TTempDir dir;
  std::string before = CurrentDirectory();
  TLaunchOptions o;
  o.Program = HelperPath("kv_child");
  o.Args = {"first", "two words", "", "--report=" + dir.File("r.txt")};
  o.Env = std::vector<std::string>{"A=1", "B=x=y", "A=dup"};
  o.WorkDir = dir.Path();
  TProcess p = LaunchProcess(o);
  EXPECT_EQ(WaitProcess(p), 0);
  EXPECT_EQ(CurrentDirectory(), before);
  TKvChildReport r = TKvChildReport::Load(dir.File("r.txt"));
  EXPECT_EQ(r.Argv, o.Args);
  EXPECT_EQ(r.Env, (std::vector<std::string>{"A=1", "B=x=y", "A=dup"}));
  EXPECT_EQ(std::filesystem::canonical(r.Cwd), std::filesystem::canonical(dir.Path()));
}

// A code of 255 survives intact, while signals 9 and 15 map to 137 and 143.
TEST(ProcessLaunch, ExitStatusAndSignals) {
  struct {
    std::vector<std::string> Args;
    int64_t Code;
  } cases[] = {
      {{"--exit=0"}, 0},         {{"--exit=3"}, 3},           {{"--exit=255"}, 255},
      {{"--signal=9"}, 128 + 9}, {{"--signal=15"}, 128 + 15},
  };
  for (const auto& c : cases) {
    TLaunchOptions o;
    o.Program = HelperPath("kv_child");
    // Args includes argv[0], so the program path is repeated as the first argument.
    o.Args = {o.Program};
    o.Args.insert(o.Args.end(), c.Args.begin(), c.Args.end());
    EXPECT_EQ(WaitProcess(LaunchProcess(o)), c.Code) << c.Args[0];
  }
}

// A detached child's exit callback runs with nothing of the reaper locked:
// it may detach another child (a run that starts a follow-up) and every
// callback still comes.
TEST(ProcessLaunch, DetachedExitCallbacksMayDetachFurtherChildren) {
  // The second process sits in a shared_ptr so the copied callback can move it out and detach it
  // from inside the first exit callback. The wait is bounded at 60 seconds so a missing callback
  // fails instead of hanging.
  TLaunchOptions o;
  o.Program = HelperPath("kv_child");
  o.Args = {o.Program};
  std::promise<void> second;
  auto last = std::make_shared<TProcess>(LaunchProcess(o));
  DetachProcess(LaunchProcess(o), [last, &second] {
    DetachProcess(std::move(*last), [&second] { second.set_value(); });
  });
  EXPECT_EQ(second.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

// TryWaitProcess is empty while the child runs. TerminateProcess sends signal 15, giving 143, and
// a blocking wait collects it. KillProcess gives 137, polled through TryWaitProcess.
TEST(ProcessLaunch, TryWaitKillAndTerminate) {
  TLaunchOptions o;
  o.Program = HelperPath("kv_child");
  o.Args = {o.Program, "--sleep=600000"};
  TProcess p = LaunchProcess(o);
  EXPECT_FALSE(TryWaitProcess(p).has_value());
  EXPECT_TRUE(TerminateProcess(p));
  EXPECT_EQ(WaitProcess(p), 128 + 15);

  TProcess q = LaunchProcess(o);
  KillProcess(q);
  std::optional<int64_t> code;
  EXPECT_TRUE(test::WaitFor([&] { return (code = TryWaitProcess(q)).has_value(); }));
  EXPECT_EQ(code, 128 + 9);
}

// The owner collects; a duplicate (what the process list keeps) may end and
// watch the process but never collects it; once collected, nothing done
// through the owner reaches the id, which may name another process by now.
TEST(ProcessLaunch, OwnerCollectsDuplicatesOnlySignalAndNothingReachesACollectedId) {
  // Moving the process out leaves the source invalid and keeps the pid. The duplicate can kill the
  // process, see it exit and peek at 137, but its own TryWaitProcess gives -1 because it never
  // collects. After the owner collects, every further call through it returns -1 or false, and
  // signalling throws.
  TLaunchOptions o;
  o.Program = HelperPath("kv_child");
  o.Args = {o.Program, "--sleep=600000"};
  TProcess launched = LaunchProcess(o);
  const int64_t pid = launched.Pid();
  TProcess owner = std::move(launched);
  EXPECT_FALSE(launched.Valid());
  EXPECT_EQ(owner.Pid(), pid);

  TProcess listed = owner.Duplicate();
  EXPECT_EQ(listed.Pid(), pid);
  SignalProcess(listed, KillSignal(), false);
  EXPECT_TRUE(WaitExited(listed));
  EXPECT_EQ(PeekExitStatus(listed), 128 + 9);
  EXPECT_EQ(TryWaitProcess(listed), -1) << "a duplicate collected the child";
  EXPECT_EQ(WaitProcess(owner), 128 + 9);

  EXPECT_TRUE(owner.Collected());
  EXPECT_EQ(TryWaitProcess(owner), -1) << "collected twice";
  EXPECT_EQ(PeekExitStatus(owner), -1);
  EXPECT_FALSE(TerminateProcess(owner));
  EXPECT_FALSE(BelongsToGroupOf(pid, owner));
  EXPECT_THROW(SignalProcess(owner, KillSignal(), false), EOSError);
}

// A missing file fails with NotFound and a directory with AccessDenied; both messages contain the
// program path. A missing working directory also makes the launch throw.
TEST(ProcessLaunch, StartFailuresNameTheProgram) {
  TTempDir dir;
  struct {
    std::string Program;
    KOSErrorKind Kind;
  } cases[] = {
      {dir.File("absent"), KOSErrorKind::NotFound},
      {dir.Path(), KOSErrorKind::AccessDenied},  // a directory is no program
  };
  for (const auto& c : cases) {
    TLaunchOptions o;
    o.Program = c.Program;
    try {
      LaunchProcess(o);
      ADD_FAILURE() << "started " << c.Program;
    } catch (const EOSError& e) {
      EXPECT_EQ(e.Kind(), c.Kind) << c.Program;
      EXPECT_NE(std::string(e.what()).find(c.Program), std::string::npos) << e.what();
    }
  }
  TLaunchOptions bad_dir;
  bad_dir.Program = HelperPath("kv_child");
  bad_dir.WorkDir = dir.File("no-such-dir");
  EXPECT_THROW(LaunchProcess(bad_dir), EOSError);
}

// The pipe is created before the launch so the child could inherit it; its report must show no
// extra pipes. NewSession makes the child lead its own session, so Sid equals Pid. No streams were
// given, so all three standard streams are null.
TEST(ProcessLaunch, OwnSessionWithNullStreamsAndNoForeignDescriptors) {
  TTempDir dir;
  // Pipes the server holds at the moment (other runs' ends) must stay out.
  TPipeEnds held = CreatePipe();
  TLaunchOptions o;
  o.Program = HelperPath("kv_child");
  o.Args = {o.Program, "--report=" + dir.File("r.txt")};
  o.NewSession = true;
  TProcess p = LaunchProcess(o);
  EXPECT_EQ(WaitProcess(p), 0);
  TKvChildReport r = TKvChildReport::Load(dir.File("r.txt"));
  for (int fd = 0; fd < 3; ++fd) EXPECT_TRUE(r.NullStream(fd)) << fd << ":" << r.FdTarget(fd);
  EXPECT_TRUE(r.ExtraPipes().empty()) << r.ExtraPipes()[0];
  EXPECT_EQ(r.Sid, r.Pid);  // leader of its own session
  held.Read.Reset();
  held.Write.Reset();
}

// Four threads launch 20 children, each with stdout and stderr on its own pipe. A report is stored
// only when the child saw extra pipes or its stdout was not a pipe, so a thread whose children
// were all clean keeps a default report with no descriptors.
TEST(ProcessLaunch, ConcurrentRunsGetOnlyTheirOwnPipes) {
  TTempDir dir;
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  std::vector<TKvChildReport> reports(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        TPipeEnds out = CreatePipe();
        TLaunchOptions o;
        o.Program = HelperPath("kv_child");
        std::string file = dir.File("r" + std::to_string(t) + "-" + std::to_string(round));
        o.Args = {o.Program, "--report=" + file};
        o.StdOut = out.Write.Get();
        o.StdErr = out.Write.Get();
        TProcess p = LaunchProcess(o);
        WaitProcess(p);
        out.Read.Reset();
        out.Write.Reset();
        TKvChildReport r = TKvChildReport::Load(file);
        if (!r.ExtraPipes().empty() || r.FdTarget(1).rfind("pipe:", 0) != 0) reports[t] = r;
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& r : reports) {
    EXPECT_TRUE(r.Fds.empty()) << "a child saw " << r.Fds.size() << " descriptors, first "
                               << (r.Fds.empty() ? "" : r.Fds[0]);
  }
}

// Nobody waits on the detached child; it passes only if the background reaper collects it so its
// pid disappears.
TEST(ProcessLaunch, DetachedChildLeavesNoZombie) {
  TLaunchOptions o;
  o.Program = HelperPath("kv_child");
  o.Args = {o.Program, "--sleep=20"};
  TProcess p = LaunchProcess(o);
  const int64_t pid = p.Pid();
  DetachProcess(std::move(p));
  EXPECT_TRUE(test::WaitFor([&] { return test::ProcessGone(pid); }))
      << "process " << pid << " was not reaped";
}

// Leaving Env unset passes the server's environment as it is at launch time, including a variable
// set just before.
TEST(ProcessLaunch, NoListedEnvironmentMeansTheServersCurrentOne) {
  TTempDir dir;
  ASSERT_TRUE(SetEnvVar("KV_LAUNCH_TEST", "seen=yes"));
  TLaunchOptions o;
  o.Program = HelperPath("kv_child");
  o.Args = {o.Program, "--report=" + dir.File("r.txt")};
  EXPECT_EQ(WaitProcess(LaunchProcess(o)), 0);
  EXPECT_TRUE(Contains(TKvChildReport::Load(dir.File("r.txt")).Env, "KV_LAUNCH_TEST=seen=yes"));
  UnsetEnvVar("KV_LAUNCH_TEST");
}

}  // namespace
}  // namespace korvid::platform
