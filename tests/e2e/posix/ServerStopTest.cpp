// What becomes of the programs a server started when it stops: they run on,
// detached, unless the server was told to end them (-endprograms).
#include <signal.h>

#include "e2e/KorvidctlSupport.h"
#include "support/Wait.h"

namespace korvid::test {
namespace {

namespace fs = std::filesystem;

class ServerStopTest : public KorvidctlFixture {
 protected:
  TServerOptions Options() const override {
    TServerOptions o;
    if (EndPrograms()) o.ExtraArgs = {"-endprograms"};
    return o;
  }
  virtual bool EndPrograms() const { return false; }

  // Starts the test child to sleep; returns its pid.
  std::string StartSleeper() {
    fs::create_directories(Session());
    fs::copy_file(HelperPath("kv_child"), Session() + "kv_child",
                  fs::copy_options::overwrite_existing);
    TCtlResult started = Ctl({"run", "kv_child", "--sleep=120000"});
    EXPECT_EQ(started.Code, 0) << started.Output;
    const size_t at = started.Output.find("(pid ");
    if (at == std::string::npos) return "";
    return started.Output.substr(at + 5, started.Output.find(')', at) - at - 5);
  }
};

class ServerStopEndingPrograms : public ServerStopTest {
 protected:
  bool EndPrograms() const override { return true; }
};

TEST_F(ServerStopTest, ProgramsRunOnAfterTheServerStopsByDefault) {
  const std::string pid = StartSleeper();
  ASSERT_FALSE(pid.empty());
  Server().Stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(ProcessAlive(pid));
  ::kill(static_cast<pid_t>(std::stoll(pid)), SIGKILL);
}

TEST_F(ServerStopEndingPrograms, ProgramsEndWhenTheServerStops) {
  const std::string pid = StartSleeper();
  ASSERT_FALSE(pid.empty());
  ASSERT_TRUE(ProcessAlive(pid));
  Server().Stop();
  EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(pid); })) << pid;
  EXPECT_TRUE(Contains(Server().LogText(), "Ending program " + pid)) << Server().LogText();
  if (ProcessAlive(pid)) ::kill(static_cast<pid_t>(std::stoll(pid)), SIGKILL);
}

}  // namespace
}  // namespace korvid::test
