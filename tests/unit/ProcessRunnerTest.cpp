// The process runner through a session object of its own (no RPC server).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "helpers/KvChildReport.h"
#include "methods/ProcessRunner.h"
#include "methods/ServerMethods.h"
#include "platform/Env.h"
#include "platform/Files.h"
#include "support/ScopedEnv.h"
#include "support/SessionContext.h"
#include "util/Log.h"
#include "util/PathStyle.h"
#include "util/PipeUtil.h"

namespace korvid {
namespace {

using test::TKvChildReport;
using test::TTempDir;

// A session whose waited runs (as the upload post-step makes them) and agent
// runs go to the process runner under the session's path rules.
class TRunner : public TServerMethods {
 public:
  // Runs the process runner directly on a session context, with no RPC in between.
  explicit TRunner(const methods::TServerContext& context) : TServerMethods(context) {}
  // Builds the session's normal request for the path and parameters, then makes the run wait for
  // the program to exit.
  bool Waited(const std::string& path, const std::string& params) {
    methods::TRunRequest request = RunRequest("", path, params, "", TJson(), "");
    request.WaitForExit = true;
    return Start(request);
  }
  // Agent mode also waits for exit. The runner writes the child's handle and thread id into the
  // atomics, which another thread may read while the call still blocks.
  bool Agent(const std::string& path, const std::string& params, const TJson& env,
             std::atomic<int64_t>& handle, std::atomic<int64_t>& threadId) {
    methods::TRunRequest request = RunRequest("", path, params, "", env, "");
    request.AgentMode = true;
    request.WaitForExit = true;
    request.ProcessHandle = &handle;
    request.ThreadId = &threadId;
    return Start(request);
  }
  std::string Error() const { return FLastError; }
  int32_t Code() const { return FLastErrNo; }

 private:
  // RunRecordingErrors turns an exception from Run into the recorded error code and text and a
  // false result, so true means Run returned normally.
  bool Start(const methods::TRunRequest& request) {
    return methods::RunRecordingErrors<bool>(LastError(), [&] {
      methods::TProcessRunner(Context().Settings).Run(request);
      return true;
    });
  }
};

class ProcessRunner : public testing::Test {
 protected:
  void SetUp() override {
    // The helper is copied in as "app" so the program under test lives in its own temporary
    // directory.
    program_ = util::JoinPath(dir_.Path(), "app", platform::NativePathStyle());
    std::filesystem::copy_file(test::HelperPath("kv_child"), program_);
  }
  // Starts the deployed program with Run and waits for its report.
  TKvChildReport RunAndReport(const std::string& params, const std::string& workDir = "",
                              const TJson& env = TJson::array(), const std::string& launcher = "") {
    // command_file is seeded with "x" so the check below shows that Run clears it.
    int32_t pid = 0;
    std::string command_file = "x";
    EXPECT_TRUE(runner_.Run("", program_, params + " --report=" + report_, workDir, env, launcher,
                            "user", pid, command_file, nullptr))
        << runner_.Error();
    EXPECT_EQ(command_file, "");
    return TKvChildReport::Load(report_);
  }

  // The order of these members matters: report_ is built from dir_, and runner_ holds context_, so
  // both must follow what they use.
  TTempDir dir_;
  std::string program_;
  std::string report_ = dir_.File("report.txt");
  test::TSessionContext context_;
  TRunner runner_{context_};
};

// Params are split like a command line, so the quoted "two words" arrives as one argument after
// argv[0], the program path. Without a working directory the program starts in its own directory,
// in a new session, with null standard streams. The server's directory is unchanged and the
// recorded code is 0.
TEST_F(ProcessRunner, RunStartsInItsOwnSessionAndDirectoryAndReturnsAtOnce) {
  std::string before = platform::CurrentDirectory();
  TKvChildReport r = RunAndReport("-x 1 \"two words\"");
  EXPECT_EQ(r.Argv,
            (std::vector<std::string>{program_, "-x", "1", "two words", "--report=" + report_}));
  EXPECT_EQ(std::filesystem::canonical(r.Cwd), std::filesystem::canonical(dir_.Path()));
  EXPECT_EQ(r.Sid, r.Pid);
  for (int fd = 0; fd < 3; ++fd) EXPECT_TRUE(r.NullStream(fd)) << fd << ":" << r.FdTarget(fd);
  EXPECT_TRUE(r.ExtraPipes().empty());
  EXPECT_EQ(platform::CurrentDirectory(), before);
  EXPECT_EQ(runner_.Code(), 0);
  // It ended on its own and nothing is left of it.
  EXPECT_TRUE(test::WaitFor([&] { return test::ProcessGone(r.Pid); }))
      << "process " << r.Pid << " left a zombie";
}

TEST_F(ProcessRunner, WorkingDirectoryChoice) {
  std::filesystem::create_directory(dir_.File("work"));
  struct {
    std::string WorkDir;
    std::string Want;
  } cases[] = {
      {"", dir_.Path()},
      {dir_.File("work"), dir_.File("work")},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(report_);
    TKvChildReport r = RunAndReport("", c.WorkDir);
    EXPECT_EQ(std::filesystem::canonical(r.Cwd), std::filesystem::canonical(c.Want)) << c.WorkDir;
  }
  // A directory that does not exist, or a file, is refused naming it, and
  // nothing starts.
  for (const std::string& bad : {dir_.File("missing"), program_}) {
    // A missing directory and a plain file are both refused with code 9, and the error quotes the
    // path. pid stays 0, and after 200 ms no report exists, showing that nothing started.
    std::filesystem::remove(report_);
    int32_t pid = 0;
    std::string commandFile;
    EXPECT_FALSE(runner_.Run("", program_, "--report=" + report_, bad, TJson::array(), "", "user",
                             pid, commandFile, nullptr))
        << bad;
    EXPECT_EQ(runner_.Code(), 9) << bad;
    EXPECT_NE(runner_.Error().find("'" + bad + "'"), std::string::npos) << runner_.Error();
    EXPECT_EQ(pid, 0) << bad;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(std::filesystem::exists(report_));
}

// A non-empty list is the child's entire environment, even an entry without "=". An empty array
// and a null JSON value both mean the server's current environment.
TEST_F(ProcessRunner, EnvironmentListIsTheWholeEnvironment) {
  TKvChildReport exact = RunAndReport("", "", TJson::array({"A=1", "B=2", "NOEQUALS"}));
  EXPECT_EQ(exact.Env, (std::vector<std::string>{"A=1", "B=2", "NOEQUALS"}));

  ASSERT_TRUE(platform::SetEnvVar("KV_RUNNER_SEEN", "later"));
  for (const TJson& env : {TJson::array(), TJson()}) {
    std::filesystem::remove(report_);
    TKvChildReport inherited = RunAndReport("", "", env);
    EXPECT_NE(std::find(inherited.Env.begin(), inherited.Env.end(), "KV_RUNNER_SEEN=later"),
              inherited.Env.end())
        << env.dump();
  }
  platform::UnsetEnvVar("KV_RUNNER_SEEN");
}

// The launcher's own words come first. Without a placeholder, the program and its params are
// appended. Each "%debuggee%", quoted or not, is replaced by the program and params. The
// placeholder is case-sensitive, so "%DEBUGGEE%" stays literal and the program is appended. A
// launched program does not get a session of its own.
TEST_F(ProcessRunner, LauncherWrapsTheCommandLine) {
  // The launcher is the test child itself, so its argv shows the wrapping.
  const std::string kv = test::HelperPath("kv_child");
  const std::string rep = "--report=" + report_;
  using V = std::vector<std::string>;
  struct {
    std::string Launcher;
    V Want;
  } cases[] = {
      {kv + " " + rep + " --", {kv, rep, "--", program_, "-p"}},
      {kv + " " + rep + " \"%debuggee%\" --log", {kv, rep, program_, "-p", "--log"}},
      {kv + " " + rep + " %debuggee% %debuggee%", {kv, rep, program_, "-p", program_, "-p"}},
      {kv + " " + rep + " %DEBUGGEE%", {kv, rep, "%DEBUGGEE%", program_, "-p"}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(report_);
    int32_t pid = 0;
    std::string command_file;
    ASSERT_TRUE(runner_.Run("", program_, "-p", "", TJson::array(), c.Launcher, "", pid,
                            command_file, nullptr))
        << runner_.Error();
    TKvChildReport r = TKvChildReport::Load(report_);
    EXPECT_EQ(r.Argv, c.Want) << c.Launcher;
    EXPECT_NE(r.Sid, r.Pid) << "a launched program shares the server's session";
  }
}

// A missing file, a directory and an empty name all give code 4 with "Could not find program" and
// the quoted name.
TEST_F(ProcessRunner, ProgramThatCannotStart) {
  std::filesystem::create_directory(dir_.File("adir"));
  const auto native = [&](const char* name) {
    return util::JoinPath(dir_.Path(), name, platform::NativePathStyle());
  };
  struct {
    std::string Name;
    int32_t Code;
    std::string Error;
  } cases[] = {
      {native("absent"), 4, "Could not find program, '" + native("absent") + "'"},
      {native("adir"), 4, "Could not find program, '" + native("adir") + "'"},
      {"", 4, "Could not find program, ''"},
  };
  for (const auto& c : cases) {
    TRunner runner{context_};
    int32_t pid = 0;
    std::string command_file;
    EXPECT_FALSE(
        runner.Run("", c.Name, "", "", TJson::array(), "", "", pid, command_file, nullptr));
    EXPECT_EQ(runner.Code(), c.Code) << c.Name;
    EXPECT_EQ(runner.Error(), c.Error);
  }
}

// Texts that would reach the program cut at a NUL are refused, and nothing
// runs.
TEST_F(ProcessRunner, NulInLauncherParamsEnvironmentOrWorkDirIsRefused) {
  // Each row puts one NUL into one input and expects its byte offset. The params "--exit=0" are 8
  // bytes and the launcher "/bin/echo" is 9, so the NUL sits at byte 8 and byte 9. In the
  // environment it is byte 3 of its entry, and in the directory it is byte dir_.Path().size().
  // Each case must give code 9 and pid 0, and no report may appear after 100 ms.
  const std::string nul(1, '\0');
  struct {
    std::string Params, WorkDir, Launcher;
    TJson Env;
    std::string Error;
  } cases[] = {
      {"--exit=0" + nul + "ignored", "", "", TJson::array(),
       "Invalid parameters " + util::LogQuote("--exit=0" + nul + "ignored --report=" + report_) +
           ": it holds a NUL character at byte 8"},
      {"", "", "/bin/echo" + nul + "ignored", TJson::array(),
       "Invalid launcher \"/bin/echo\\x00ignored\": it holds a NUL character at byte 9"},
      {"", "", "", TJson::array({"A=1", "B=2" + nul + "C=3"}),
       "Invalid environment entry \"B=2\\x00C=3\": it holds a NUL character at byte 3"},
      {"", dir_.Path() + nul + "x", "", TJson::array(),
       "Invalid working directory " + util::LogQuote(dir_.Path() + nul + "x") +
           ": it holds a NUL character at byte " + std::to_string(dir_.Path().size())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Error);
    std::filesystem::remove(report_);
    TRunner runner{context_};
    int32_t pid = 0;
    std::string command_file;
    EXPECT_FALSE(runner.Run("", program_, c.Params + " --report=" + report_, c.WorkDir, c.Env,
                            c.Launcher, "", pid, command_file, nullptr));
    EXPECT_EQ(runner.Code(), 9);
    EXPECT_EQ(runner.Error(),
              c.Error + ", which no program argument or environment entry may hold");
    EXPECT_EQ(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(std::filesystem::exists(report_)) << "the program ran";
  }
}

// Exit 0 is success even with text on standard error. A failure gives code 8 and "Unable to
// execute" with the quoted command and the exit code, followed by each line of standard error
// ending in CRLF. Standard output appears only when standard error is empty. Signal 9 shows as
// Error 137.
TEST_F(ProcessRunner, WaitedRunReportsFailureWithTheProgramsOutput) {
  const std::string head = "Unable to execute '\"" + program_ + "\" ";
  struct {
    std::string Params;
    bool Ok;
    std::string Error;
  } cases[] = {
      {"--out=fine --err=noise --exit=0", true, ""},
      {"--err=boom --exit=3", false, head + "--err=boom --exit=3' (Error 3)\r\nboom\r\n"},
      {"--out=o1 --out=o2 --exit=1", false,
       head + "--out=o1 --out=o2 --exit=1' (Error 1)\r\no1\r\no2\r\n"},
      {"--out=o --err=e --exit=1", false, head + "--out=o --err=e --exit=1' (Error 1)\r\ne\r\n"},
      {"--exit=2", false, head + "--exit=2' (Error 2)"},
      {"--signal=9", false, head + "--signal=9' (Error 137)"},
  };
  for (const auto& c : cases) {
    TRunner runner{context_};
    EXPECT_EQ(runner.Waited(program_, c.Params), c.Ok) << c.Params;
    EXPECT_EQ(runner.Error(), c.Error);
    EXPECT_EQ(runner.Code(), c.Ok ? 0 : 8);
  }
  // Without parameters the blank after the quoted path stays.
  ASSERT_TRUE(platform::SetEnvVar("KV_CHILD_EXIT", "5"));
  TRunner empty_params{context_};
  EXPECT_FALSE(empty_params.Waited(program_, ""));
  EXPECT_EQ(empty_params.Error(), head + "' (Error 5)");
  platform::UnsetEnvVar("KV_CHILD_EXIT");
}

// Both streams carry 6 MiB so neither pipe can fill and block the child. 1 MiB of 64-byte lines is
// 16384 lines; each becomes 63 characters plus CRLF, so 16384 × 65 bytes remain. The marker line
// reports the other 5 MiB as dropped.
TEST_F(ProcessRunner, ChattyWaitedProgramDoesNotBlockAndItsTextIsCapped) {
  // Far more than a pipe holds, on both streams, then a failure. What is kept
  // of standard error is its first MiB (whole 64-byte lines here), then one
  // line for the rest.
  const int64_t bytes = 6 * 1024 * 1024;
  const int64_t kept = 1024 * 1024;
  TRunner runner{context_};
  EXPECT_FALSE(runner.Waited(program_, "--out-bytes=" + std::to_string(bytes) +
                                           " --err-bytes=" + std::to_string(bytes) + " --exit=1"));
  EXPECT_EQ(runner.Code(), 8);
  size_t header = runner.Error().find("\r\n");
  ASSERT_NE(header, std::string::npos);
  // The marker must end the message, and the text between the header's CRLF and the marker must be
  // exactly the kept lines.
  const std::string marker = util::DroppedOutputLine(bytes - kept) + "\r\n";
  ASSERT_GT(runner.Error().size(), marker.size());
  EXPECT_EQ(runner.Error().substr(runner.Error().size() - marker.size()), marker);
  EXPECT_EQ(runner.Error().size() - header - 2 - marker.size(),
            static_cast<size_t>(kept / 64 * 65));
}

TEST_F(ProcessRunner, RelativeLauncherBesideTheProgram) {
  // The server's own directory is elsewhere: the launcher is found beside
  // the program, where the program starts.
  std::filesystem::copy_file(test::HelperPath("kv_child"), dir_.File("wrap"));
  // Without this check the launcher could also be found through the server's own directory, so the
  // test would prove nothing.
  ASSERT_NE(std::filesystem::canonical(platform::CurrentDirectory()),
            std::filesystem::canonical(dir_.Path()));
  // "./wrap" and "wrap" are found beside the program because the run starts in the program's
  // directory, and argv[0] keeps the name as written.
  for (std::string launcher : {"./wrap", "wrap"}) {
    std::filesystem::remove(report_);
    int32_t pid = 0;
    std::string command_file;
    ASSERT_TRUE(runner_.Run("", program_, "-p", "", TJson::array(),
                            launcher + " --report=" + report_ + " --", "", pid, command_file,
                            nullptr))
        << launcher << ": " << runner_.Error();
    TKvChildReport r = TKvChildReport::Load(report_);
    EXPECT_EQ(r.Argv,
              (std::vector<std::string>{launcher, "--report=" + report_, "--", program_, "-p"}));
  }
  // A bare name that is not beside the program is still looked up on PATH.
  std::filesystem::remove(report_);
  // A bare name with no file beside the program is searched on PATH, here set to the helper
  // directory only for this scope.
  test::TScopedEnv path("PATH", std::string(KORVID_HELPER_DIR));
  int32_t pid = 0;
  std::string command_file;
  ASSERT_TRUE(runner_.Run("", program_, "", "", TJson::array(), "kv_child --report=" + report_, "",
                          pid, command_file, nullptr))
      << runner_.Error();
  EXPECT_EQ(TKvChildReport::Load(report_).Argv,
            (std::vector<std::string>{"kv_child", "--report=" + report_, program_}));
}

// Agent mode fills in the handle while the child is still blocked waiting for the stop file, and
// the handle equals the thread id of a living process. Creating the file lets the child exit,
// after which Agent returns true.
TEST_F(ProcessRunner, AgentModePublishesItsIdBeforeWaiting) {
  std::atomic<int64_t> handle{0}, thread_id{0};
  TRunner runner{context_};
  bool ok = false;
  std::thread t([&] {
    ok = runner.Agent(program_, "--wait-for=" + dir_.File("stop"), TJson::array({"X=1"}), handle,
                      thread_id);
  });
  // This wait passes only if the handle is written before the run blocks.
  EXPECT_TRUE(test::WaitFor([&] { return handle != 0; }));
  EXPECT_EQ(handle.load(), thread_id.load());
  EXPECT_TRUE(test::ProcessAlive(handle.load()));
  std::ofstream(dir_.File("stop")) << "stop";
  t.join();
  EXPECT_TRUE(ok);
}

// Four runs share one session context at once. Each error must hold only its own run's standard
// error line, so captured output never mixes between runs.
TEST_F(ProcessRunner, ConcurrentWaitedRunsKeepTheirOutputApart) {
  constexpr int kThreads = 4;
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      TRunner runner{context_};
      runner.Waited(program_, "--err=run" + std::to_string(t) + " --sleep=50 --exit=1");
      errors[t] = runner.Error();
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_NE(errors[t].find("(Error 1)\r\nrun" + std::to_string(t) + "\r\n"), std::string::npos)
        << errors[t];
  }
}

}  // namespace
}  // namespace korvid
