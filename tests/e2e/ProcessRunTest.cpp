// Starting programs, the server environment and uploaded programs through
// the real server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "helpers/KvChildReport.h"
#include "platform/NativePaths.h"
#include "support/ServerFixture.h"
#include "util/PathStyle.h"

namespace korvid::test {
namespace {

using client::TJson;

// With -verbose the server prints each started program's command line on its console. Each test
// gets a session named "alice" and a copy of the kv_child helper as "app" in a temporary
// directory.
class ProcessRun : public ServerFixture {
 protected:
  TServerOptions Options() const override {
    TServerOptions o;
    o.ExtraArgs = {"-verbose"};
    return o;
  }
  // The base SetUp runs first, since it starts the server that OpenSession needs.
  void SetUp() override {
    ServerFixture::SetUp();
    client_ = Server().OpenSession("alice");
    program_ = temp_.File("app");
    std::filesystem::copy_file(HelperPath("kv_child"), program_);
  }

  // Calls Run with a fixed user name and no listener callback and returns only the result: true
  // when the program started, false with the reason left for GetLastError.
  TJson Run(client::TKorvidClient& c, const std::string& dir, const std::string& name,
            const std::string& params, const TJson& env = TJson::array(),
            const std::string& workDir = "", const std::string& launcher = "") {
    return c
        .Call("Run", {{"Dir", dir},
                      {"Name", name},
                      {"Params", params},
                      {"WorkDir", workDir},
                      {"EnvList", env},
                      {"Launcher", launcher},
                      {"UserName", "u"},
                      {"ListenerCallback", nullptr}})
        .Result;
  }
  // Uploads the test child as `dir`/`name` with `flags`; the call's result.
  bool Upload(const std::string& dir, const std::string& name, int32_t flags) {
    // The whole helper is read into memory and handed out in pieces by InStream.
    std::string bytes = ReadFile(HelperPath("kv_child"));
    size_t at = 0;
    client::TCallOptions options;
    options.InStream = [&](void* buf, int64_t count) -> int64_t {
      // Copies at most count bytes from the current offset. Once everything is sent, n is 0, which
      // ends the stream.
      int64_t n = std::min<int64_t>(count, static_cast<int64_t>(bytes.size() - at));
      std::memcpy(buf, bytes.data() + at, static_cast<size_t>(n));
      at += static_cast<size_t>(n);
      return n;
    };
    // Size must equal bytes.size(). The "$stream" marker says the data comes through
    // options.InStream.
    TJson reply = client_
                      ->Call("PutFileEx",
                             {{"Dir", dir},
                              {"Name", name},
                              {"TSDate", 739000},
                              {"TSTime", 0},
                              {"Size", static_cast<int64_t>(bytes.size())},
                              {"Stream", {{"$stream", true}}},
                              {"Flags", flags},
                              {"ListenerCallback", nullptr}},
                             options)
                      .Result;
    // Compares with true, so any non-boolean result counts as failure.
    return reply == true;
  }
  std::string SessionDir() {
    // VerifyPlatform reports the session's scratch directory as an out parameter.
    std::string dir = client_->Call("VerifyPlatform", {{"APlatform", "Linux64"}}).Out["ScratchDir"];
    // Ends with a separator, so callers can append "bin/..." directly.
    return util::IncludeTrailingSeparator(dir, platform::NativePathStyle());
  }
  std::string SetEnv(const std::string& name, const std::string& value) {
    // dump gives the JSON text of the result, "true" or "false", which the tests compare.
    return client_->Call("SetEnvEx", {{"Name", name}, {"Value", value}}).Result.dump();
  }

  TTempDir temp_;
  std::string program_;
  std::unique_ptr<client::TKorvidClient> client_;
};

TEST_F(ProcessRun, RunStartsTheProgramWithItsArgumentsAndLeavesNoZombie) {
  const std::string report = temp_.File("r.txt");
  size_t mark = Server().OutputSize();
  // An absolute program path with an empty Dir; report is the file the helper writes what it saw
  // into.
  ASSERT_EQ(Run(*client_, "", program_, "-x 1 --report=" + report), true);
  TKvChildReport r = TKvChildReport::Load(report);
  // The server starts the program by its path in this system's separators.
  const std::string program = NativePath(program_);
  EXPECT_EQ(r.Argv, (std::vector<std::string>{program, "-x", "1", "--report=" + report}));
  // Sid equal to Pid means the child leads its own session.
  EXPECT_EQ(r.Sid, r.Pid);
  EXPECT_TRUE(r.ExtraPipes().empty()) << r.ExtraPipes()[0];  // no sockets or pipes of the server
  // Searching from mark skips console output from before this Run.
  EXPECT_NE(Server().WaitForOutput(
                " command_line: \"" + program + "\" -x 1 --report=" + report + "\n>", mark),
            std::string::npos);
  // The server collects it: no zombie stays behind.
  EXPECT_TRUE(WaitFor([&] { return ProcessGone(r.Pid); }));
}

TEST_F(ProcessRun, EnvironmentListAndSetEnvEx) {
  const std::string report = temp_.File("r.txt");
  // An EnvList replaces the environment: the child sees exactly A=1 and B=2.
  ASSERT_EQ(Run(*client_, "", program_, "--report=" + report, TJson::array({"A=1", "B=2"})), true);
  EXPECT_EQ(TKvChildReport::Load(report).Env, (std::vector<std::string>{"A=1", "B=2"}));

  // A value that itself contains '=' is stored whole.
  EXPECT_EQ(SetEnv("KV_E2E_VAR", "a=b"), "true");
  // Set by alice and read by bob, so SetEnvEx changes an environment shared by all sessions.
  auto other = Server().OpenSession("bob");
  EXPECT_EQ(other->Call("GetEnv", {{"Name", "KV_E2E_VAR"}}).Result, "a=b");
  // GetEnvEx answers with a flat array of names and values in turn, so a variable's value is the
  // element right after its name.
  TJson pairs = other->Call("GetEnvEx", TJson::object()).Result;
  auto it = std::find(pairs.begin(), pairs.end(), "KV_E2E_VAR");
  ASSERT_NE(it, pairs.end());
  EXPECT_EQ(*(it + 1), "a=b");

  // The old report is removed, so the Load below can only read this run's.
  std::filesystem::remove(report);
  ASSERT_EQ(Run(*other, "", program_, "--report=" + report), true);
  std::vector<std::string> env = TKvChildReport::Load(report).Env;
  // Without an EnvList the child inherits the server's environment, including the variable set
  // above.
  EXPECT_NE(std::find(env.begin(), env.end(), "KV_E2E_VAR=a=b"), env.end());
}

TEST_F(ProcessRun, FailuresComeBackThroughGetLastError) {
  std::filesystem::create_directory(temp_.File("adir"));
  struct {
    std::string Name;
    int32_t Code;
    std::string Error;
  } cases[] = {
      {temp_.File("adir"), 4, "Could not find program, '" + NativePath(temp_.File("adir")) + "'"},
      {temp_.File("none"), 4, "Could not find program, '" + NativePath(temp_.File("none")) + "'"},
  };
  // A directory and a missing path are both refused with code 4 and the program's native path in
  // the message.
  for (const auto& c : cases) {
    EXPECT_EQ(Run(*client_, "", c.Name, ""), false);
    EXPECT_EQ(client_->LastError(), std::make_pair(c.Error, c.Code));
  }
}

TEST_F(ProcessRun, UploadedProgramRunsAndIsRemoved) {
  const std::string dir = SessionDir();
  // With flags 5 the uploaded program is run and then removed, as the exists checks here show.
  ASSERT_TRUE(Upload("bin", "ok", 5)) << client_->LastError().first;
  EXPECT_FALSE(std::filesystem::exists(dir + "bin/ok"));

  // The helper's exit status comes from KV_CHILD_EXIT. Set through SetEnvEx, it reaches the
  // program the server runs after the upload, and a status of 1 turns the upload into a failure
  // with code 8.
  SetEnv("KV_CHILD_EXIT", "1");
  EXPECT_FALSE(Upload("bin", "one", 5));
  // The message quotes the program's native path in double quotes, then a space for the empty
  // parameters, then the exit status.
  EXPECT_EQ(
      client_->LastError(),
      std::make_pair("Unable to execute '\"" + NativePath(dir + "bin/one") + "\" ' (Error 1)", 8));
  EXPECT_FALSE(std::filesystem::exists(dir + "bin/one"));

  SetEnv("KV_CHILD_EXIT", "3");
  // Output on both streams; only the stderr text shows up in the error, after a CRLF.
  SetEnv("KV_CHILD_OUT", "to stdout");
  SetEnv("KV_CHILD_ERR", "to stderr");
  EXPECT_FALSE(Upload("bin", "fails", 5));
  auto [text, code] = client_->LastError();
  EXPECT_EQ(code, 8);
  EXPECT_NE(text.find("' (Error 3)\r\nto stderr\r\n"), std::string::npos) << text;
  // rfind at position 0 is a prefix check.
  EXPECT_EQ(text.rfind("Unable to execute '\"", 0), 0u) << text;
  EXPECT_NE(text.find("fails\" ' (Error 3)"), std::string::npos) << text;
  // The program is removed even when its run fails.
  EXPECT_FALSE(std::filesystem::exists(dir + "bin/fails"));

  SetEnv("KV_CHILD_EXIT", "0");
  // With a status of 0, the upload with flags 3 succeeds.
  EXPECT_TRUE(Upload("bin", "ok2", 3));
}

// Dir "bin" is relative to the session's scratch directory, and the program runs with that
// directory as its working directory.
TEST_F(ProcessRun, RelativeNameRunsInTheSessionDirectory) {
  const std::string dir = SessionDir();
  ASSERT_TRUE(Upload("bin", "app", 0)) << client_->LastError().first;
  const std::string report = temp_.File("r.txt");
  ASSERT_EQ(Run(*client_, "bin", "app", "--report=" + report), true) << client_->LastError().first;
  TKvChildReport r = TKvChildReport::Load(report);
  // Both sides are made canonical, so symlinks and trailing separators don't break the comparison.
  EXPECT_EQ(std::filesystem::canonical(r.Cwd), std::filesystem::canonical(dir + "bin"));
}

TEST_F(ProcessRun, LauncherDeployedBesideTheProgram) {
  ASSERT_TRUE(Upload("bin", "app", 0)) << client_->LastError().first;
  ASSERT_TRUE(Upload("bin", "wrap", 0)) << client_->LastError().first;
  const std::string app = NativePath(SessionDir() + "bin/app");
  // The launcher named with and without "./"; both forms find the uploaded wrap beside app in bin.
  for (std::string launcher : {"./wrap", "wrap"}) {
    const std::string report = temp_.File(launcher == "wrap" ? "bare.txt" : "dot.txt");
    // The launcher text gives its name, its arguments and "--". The server adds the program's
    // native absolute path and its parameters after them.
    ASSERT_EQ(Run(*client_, "bin", "app", "-p", TJson::array(), "",
                  launcher + " --report=" + report + " --"),
              true)
        << launcher << ": " << client_->LastError().first;
    TKvChildReport r = TKvChildReport::Load(report);
    // The launcher's argv[0] stays exactly as the client wrote it.
    EXPECT_EQ(r.Argv, (std::vector<std::string>{launcher, "--report=" + report, "--", app, "-p"}));
  }
  // The operator log names every program started, with its command line.
  EXPECT_TRUE(Server().WaitForLog("program started: ")) << Server().LogText();
}

TEST_F(ProcessRun, EnvironmentThatWouldStopProgramsIsRefused) {
  // 200000 characters is over the limit of 32767, so the call returns false and records code 9.
  EXPECT_EQ(SetEnv("KV_BIG", std::string(200000, 'v')), "false");
  EXPECT_EQ(client_->LastError(),
            std::make_pair(std::string("Cannot set environment variable 'KV_BIG': its value has "
                                       "200000 characters, more than 32767"),
                           9));
  // Programs of every session still start.
  auto other = Server().OpenSession("bob");
  const std::string report = temp_.File("after.txt");
  // The refusal left the shared environment unchanged, so another session's program still starts.
  ASSERT_EQ(Run(*other, "", program_, "--report=" + report), true) << other->LastError().first;
  // A non-empty Pid shows the child ran and wrote its report.
  EXPECT_FALSE(TKvChildReport::Load(report).Pid.empty());
}

}  // namespace
}  // namespace korvid::test
