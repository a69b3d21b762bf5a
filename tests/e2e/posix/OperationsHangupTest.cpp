// The server's operator log reopened on a hang-up signal, as log rotation
// asks for it.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>

#include "support/ServerFixture.h"

namespace korvid::test {
namespace {

namespace fs = std::filesystem;

class OperationsHangupTest : public ServerFixture {};

TEST_F(OperationsHangupTest, HangupReopensTheLogAndKeepsServing) {
  const std::string rotated = Server().LogPath() + ".1";
  fs::rename(Server().LogPath(), rotated);
  ASSERT_EQ(::kill(static_cast<pid_t>(Server().Pid()), SIGHUP), 0);
  ASSERT_TRUE(Server().WaitForLog("Log reopened after a hang-up signal"));
  EXPECT_TRUE(Server().Running());
  auto session = Server().OpenSession("after");
  EXPECT_TRUE(session->Connected());
  EXPECT_TRUE(Server().WaitForLog(R"(Session name "after")"));
  EXPECT_EQ(Server().Stop(), 0);
}

}  // namespace
}  // namespace korvid::test
