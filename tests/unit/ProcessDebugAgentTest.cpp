// Debug agents and verbose command lines against a configuration whose
// installation directory is a temporary one holding a stand-in agent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "helpers/KvChildReport.h"
#include "methods/DebugAgents.h"
#include "methods/ProcessRunner.h"
#include "methods/ServerMethods.h"
#include "platform/Env.h"
#include "support/Recorded.h"
#include "support/SessionContext.h"
#include "util/PathStyle.h"

namespace korvid {
namespace {

using test::ReadFile;
using test::TTempDir;
using test::WaitFor;

class TClient : public TServerMethods {
 public:
  TClient(const std::string& address, const methods::TServerContext& context)
      : TServerMethods(context) {
    FAddress = address;
  }
  std::string Error() const { return FLastError; }
  int32_t Code() const { return FLastErrNo; }
};

class ProcessDebugAgent : public testing::Test {
 protected:
  void Configure(std::vector<std::string> args, bool withAgent = true) {
    TConfigurationHost host;
    host.ExecutablePath = install_.File("korvid");
    host.CurrentDir = install_.Path();
    host.Out = &messages_;
    host.Exit = [](int) {};
    host.Prompt = [] { return std::string("secret"); };
    auto config = std::make_unique<TServerConfiguration>(host);
    args.push_back("-password=secret");
    config->Init(args);
    context_ = std::make_unique<test::TSessionContext>(std::move(config));
    if (withAgent) {
      std::filesystem::copy_file(test::HelperPath("fake_dbgagent"), Agent32(),
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }
  void TearDown() override {
    context_.reset();  // every agent still running quits
    platform::UnsetEnvVar("HLX_MSG");
  }
  // Where the server looks for the 32-bit agent.
  std::string Agent32() const {
    return util::JoinPath(install_.Path(), std::string("dbgagent32") + KORVID_EXE_SUFFIX,
                          platform::NativePathStyle());
  }
  TClient Client(const std::string& address) { return TClient(address, *context_); }
  methods::TDebugAgents& Agents() { return context_->Agents(); }
  // The agents that have started so far (their ".start" files).
  std::vector<std::string> Started() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(install_.Path())) {
      if (e.path().extension() == ".start") out.push_back(e.path().stem().string());
    }
    return out;
  }

  TTempDir install_;
  std::ostringstream messages_;
  std::unique_ptr<test::TSessionContext> context_;
};

TEST_F(ProcessDebugAgent, OneAgentPerClientUntilItEnds) {
  Configure({});
  ASSERT_TRUE(platform::SetEnvVar("HLX_MSG", "inherited"));
  TClient a = Client("10.0.0.1"), b = Client("10.0.0.2");
  int32_t port = 0, id = 0;
  ASSERT_TRUE(test::Recorded(a, &TServerMethods::Debug, "user", false, 3, 7, port, id))
      << a.Error();
  EXPECT_EQ(port, 64447);
  EXPECT_GE(id, 0);
  EXPECT_LT(id, 10000);
  ASSERT_TRUE(WaitFor([&] { return Started().size() == 1; }));
  const std::string first = Started()[0];
  const std::string dir = install_.Path();
  EXPECT_EQ(ReadFile(install_.File(first + ".start")),
            "argv=" + Agent32() + "\nargv=-listen\nenv=HLX_MSG=" + dir + "\n");

  // The same client again: the same agent, nothing new started.
  int32_t port2 = 1, id2 = 0;
  EXPECT_TRUE(test::Recorded(a, &TServerMethods::Debug, "user", true, 0, 7, port2, id2));
  EXPECT_EQ(port2, port);
  EXPECT_EQ(id2, id);
  // Another client id, and the same id from another address: new agents.
  int32_t id3 = 0, id4 = 0;
  EXPECT_TRUE(test::Recorded(a, &TServerMethods::Debug, "user", true, 0, 8, port2, id3));
  EXPECT_TRUE(test::Recorded(b, &TServerMethods::Debug, "user", true, 0, 7, port2, id4));
  EXPECT_EQ(id3, id + 1);
  EXPECT_EQ(id4, id + 2);
  ASSERT_TRUE(WaitFor([&] { return Started().size() == 3; }));
  EXPECT_EQ(Agents().DebugThreadCount(), 3u);

  // Once the first agent has ended, its client gets a new one.
  std::ofstream(install_.File(first + ".stop")) << "stop";
  EXPECT_TRUE(WaitFor([&] { return test::ProcessGone(first.substr(6)); }));
  int32_t id5 = 0;
  ASSERT_TRUE(WaitFor([&] {
    test::Recorded(a, &TServerMethods::Debug, "user", true, 0, 7, port2, id5);
    return id5 != id;
  }));
  EXPECT_EQ(id5, id + 3);
  ASSERT_TRUE(WaitFor([&] { return Started().size() == 4; }));
  EXPECT_EQ(Agents().DebugThreadCount(), 3u);

  // At the end every running agent is asked to quit and waited for.
  Agents().FreeAllDebugThreads();
  EXPECT_EQ(Agents().DebugThreadCount(), 0u);
  for (const std::string& agent : Started()) {
    if (agent == first) continue;
    if (test::ChildSeesTerminateRequest()) {
      EXPECT_TRUE(std::filesystem::exists(install_.File(agent + ".quit"))) << agent;
    }
    // Ended when the call returns; collected too, though Wine may let go
    // of an ended process a moment later.
    EXPECT_FALSE(test::ProcessAlive(agent.substr(6))) << agent;
    EXPECT_TRUE(WaitFor([&] { return test::ProcessGone(agent.substr(6)); })) << agent;
  }
}

TEST_F(ProcessDebugAgent, DebugPortZeroTakesAFreePortOnce) {
  Configure({"-debugport=0"});
  TClient a = Client("h");
  int32_t port = 0, id = 0, port2 = 0, id2 = 0;
  ASSERT_TRUE(test::Recorded(a, &TServerMethods::Debug, "", true, 0, 1, port, id));
  EXPECT_GT(port, 0);
  ASSERT_TRUE(test::Recorded(a, &TServerMethods::Debug, "", true, 0, 1, port2, id2));
  EXPECT_EQ(port2, port);
  EXPECT_EQ(id2, id);
}

TEST_F(ProcessDebugAgent, MissingAgentIsReportedOrReplaced) {
  Configure({}, /*withAgent=*/false);
  TClient a = Client("h");
  int32_t port = 0, id = 0;
  // The start fails on the agent's thread: this call either still saw it
  // running, or reports the agent path with code 7.
  if (!test::Recorded(a, &TServerMethods::Debug, "", true, 0, 1, port, id)) {
    EXPECT_EQ(a.Code(), 7);
    EXPECT_EQ(a.Error(), "Unable to create process: " + Agent32());
  }
  EXPECT_EQ(port, 64447);
  // The next call for the key starts a new thread (never a hang).
  int32_t id2 = id;
  EXPECT_TRUE(WaitFor([&] {
    test::Recorded(a, &TServerMethods::Debug, "", true, 0, 1, port, id2);
    return id2 != id;
  }));
  EXPECT_EQ(id2, id + 1);
}

TEST_F(ProcessDebugAgent, VerboseShowsPlainThenWrappedCommandLine) {
  Configure({"-verbose"});
  TTempDir dir;
  const std::string app = util::JoinPath(dir.Path(), "app", platform::NativePathStyle());
  std::filesystem::copy_file(test::HelperPath("kv_child"), app);
  const methods::TProcessRunner runner(context_->Config());
  methods::TRunRequest request;
  request.Program = app;
  request.WaitForExit = true;
  testing::internal::CaptureStdout();
  EXPECT_NO_THROW(runner.Run(request));
  request.Params = "-q";
  const std::string wrapper = test::HelperPath("kv_child");
  request.Launcher = wrapper + " --";
  EXPECT_NO_THROW(runner.Run(request));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, " command_line: \"" + app + "\" \n>" +        //
                     " command_line: \"" + app + "\" -q\n>" +  //
                     " command_line: \"" + wrapper + " -- \"" + app + "\" -q\" \n>");
}

}  // namespace
}  // namespace korvid
