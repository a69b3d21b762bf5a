// The server container's own rules: credentials, the client registry and
// the port binding.
#include <gtest/gtest.h>

#include <sstream>

#include "server/ServerConfiguration.h"
#include "server/ServerContainer.h"
#include "server/ServerMain.h"
#include "server/Tallow.h"
#include "support/SessionContext.h"

namespace korvid {
namespace {

const std::string kHash = "86EAF3D20486B2EAC7154ADCF6E7C945";

class RpcContainer : public ::testing::Test {
 protected:
  test::TSessionContext context_;
  TTallow tallow_;
  TServerHost host_{tallow_};
  TServerContainer container_{context_.Config(), host_, {context_.Agents(), context_.Kernels()}};
};

TEST(RpcContainerCredentials, OnlyAnEmptyUserWithTheExactHashIsAccepted) {
  struct {
    std::string user, password;
    bool valid;
  } cases[] = {
      {"", kHash, true},
      {"", "86eaf3d20486b2eac7154adcf6e7c945", false},
      {"admin", kHash, false},
      {"", kHash + "0", false},
      {"", kHash.substr(0, 31), false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UserAuthenticate(kHash, c.user, c.password), c.valid) << c.user << "/" << c.password;
  }
  // No stored hash means no way in, not an empty password.
  EXPECT_FALSE(UserAuthenticate("", "", ""));
}

TEST_F(RpcContainer, ClientRegistryRefusesASecondEntryAndKeepsTheFirst) {
  int a = 0, b = 0;  // stand-ins: the registry compares session objects by identity
  auto* sa = reinterpret_cast<const TServerMethods*>(&a);
  auto* sb = reinterpret_cast<const TServerMethods*>(&b);
  host_.AddClient(sb, "second");
  host_.AddClient(sa, "first");
  try {
    host_.AddClient(sa, "again");
    ADD_FAILURE() << "duplicate accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Duplicates not allowed"), std::string::npos);
  }
  EXPECT_EQ(host_.ClientAddresses(), (std::vector<std::string>{"second", "first"}));
  host_.RemoveClient(sb);
  host_.RemoveClient(sb);  // absent: no error
  EXPECT_EQ(host_.ClientAddresses(), (std::vector<std::string>{"first"}));
  host_.RemoveClient(sa);
}

// The client list shows what clients said their address is: escaped, so
// that it cannot act on the operator's terminal, and short.
TEST_F(RpcContainer, ConsoleClientListEscapesAndCutsClientText) {
  int a = 0;
  auto* sa = reinterpret_cast<const TServerMethods*>(&a);
  host_.AddClient(sa, "10.0.0.1\x1b]0;owned\x07\x1b[2J" + std::string(1000, 'a'));
  std::ostringstream out;
  EXPECT_TRUE(RunConsoleCommand("c", context_.Config(), host_, out));
  host_.RemoveClient(sa);
  EXPECT_EQ(out.str(), "10.0.0.1\\x1b]0;owned\\x07\\x1b[2J" + std::string(256 - 22, 'a') + "... (" +
                           std::to_string(1000 - (256 - 22)) + " more bytes)\n");
}

TEST_F(RpcContainer, StartingOnAPortInUseSaysSo) {
  container_.StartServer(0);
  int port = container_.BoundPort();
  ASSERT_GT(port, 0);
  TServerContainer other{context_.Config(), host_, {context_.Agents(), context_.Kernels()}};
  try {
    other.StartServer(port);
    ADD_FAILURE() << "bound twice";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot listen on port " + std::to_string(port) + ": Address already in use");
  }
  container_.StopServer();
  container_.StopServer();  // twice is harmless
}

}  // namespace
}  // namespace korvid
