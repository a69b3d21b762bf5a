// Debug agents started by a copy of the server installed in a temporary
// directory next to a stand-in agent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "client/KorvidClient.h"
#include "helpers/KvChildReport.h"
#include "support/ServerFixture.h"

namespace korvid::test {
namespace {

using client::TJson;

class DebugAgentE2E : public testing::Test {
 protected:
  // A copy of the server with the fake agent beside it, as installed.
  void SetUp() override {
    namespace fs = std::filesystem;
    fs::copy_file(KORVID_SERVER_BIN, install_.File(std::string("korvid") + KORVID_EXE_SUFFIX));
    fs::copy_file(HelperPath("fake_dbgagent"), AgentPath());
    fs::create_directory(install_.File("scratch"));
    TServerOptions o;
    o.Program = install_.File(std::string("korvid") + KORVID_EXE_SUFFIX);
    o.ScratchDir = install_.File("scratch");
    server_ = std::make_unique<TServerProcess>(o);
  }

  std::unique_ptr<client::TKorvidClient> Session(const std::string& address) {
    return server_->OpenSession("dev", address);
  }
  // Result, Port and Id of a Debug call.
  std::tuple<bool, int32_t, int32_t> Debug(client::TKorvidClient& c, int32_t clientId) {
    client::TCallReply r = c.Call(
        "Debug", {{"UserName", "me"}, {"Proc32", false}, {"SocketId", 0}, {"ClientId", clientId}});
    return {r.Result == true, r.Out["Port"].get<int32_t>(), r.Out["Id"].get<int32_t>()};
  }
  // The agent program as installed beside the server, in this system's
  // separators (as the server starts it).
  std::string AgentPath() const {
    return NativePath(install_.File(std::string("dbgagent32") + KORVID_EXE_SUFFIX));
  }
  std::vector<std::string> Agents(const std::string& ext) const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(install_.Path())) {
      if (e.path().extension() == ext) out.push_back(e.path().stem().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  TTempDir install_;
  std::unique_ptr<TServerProcess> server_;
};

TEST_F(DebugAgentE2E, AgentLifeCycle) {
  auto c = Session("10.9.8.7");
  // An inherited HLX_MSG is replaced for the agent, not repeated.
  c->Call("SetEnvEx", {{"Name", "HLX_MSG"}, {"Value", "old"}});
  auto [ok, port, id] = Debug(*c, 42);
  ASSERT_TRUE(ok) << c->LastError().first;
  EXPECT_EQ(port, 64447);
  EXPECT_GE(id, 0);
  EXPECT_LT(id, 10000);
  ASSERT_TRUE(WaitFor([&] { return Agents(".start").size() == 1; }));
  const std::string agent = Agents(".start")[0];
  EXPECT_EQ(
      ReadFile(install_.File(agent + ".start")),
      "argv=" + AgentPath() + "\nargv=-listen\nenv=HLX_MSG=" + NativePath(install_.Path()) + "\n");

  // While it runs, the same client gets the same agent.
  auto [ok2, port2, id2] = Debug(*c, 42);
  EXPECT_TRUE(ok2);
  EXPECT_EQ(port2, port);
  EXPECT_EQ(id2, id);
  EXPECT_EQ(Agents(".start").size(), 1u);

  // Once it has ended, the next request starts a new one with the next id.
  std::ofstream(install_.File(agent + ".stop")) << "stop";
  int32_t id3 = id;
  ASSERT_TRUE(WaitFor([&] {
    id3 = std::get<2>(Debug(*c, 42));
    return id3 != id;
  }));
  EXPECT_EQ(id3, id + 1);
  ASSERT_TRUE(WaitFor([&] { return Agents(".start").size() == 2; }));

  // Quitting the server asks the running agent to quit and waits for it.
  c->Close();
  EXPECT_EQ(server_->Stop(60000), 0) << server_->Output();
  std::vector<std::string> started = Agents(".start");
  ASSERT_EQ(started.size(), 2u);
  const std::string second = started[0] == agent ? started[1] : started[0];
  if (ChildSeesTerminateRequest()) {
    // A POSIX agent sees the request and writes down that it quit.
    EXPECT_EQ(Agents(".quit"), std::vector<std::string>{second});
  }
  EXPECT_TRUE(WaitFor([&] { return ProcessGone(second.substr(6)); })) << second;
}

}  // namespace
}  // namespace korvid::test
