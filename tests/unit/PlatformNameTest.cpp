// The platform value a server reports and the clients it serves, for every
// build: Linux, 32-bit Windows (alone or on 64-bit Windows) and 64-bit Windows.
#include "methods/PlatformName.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rpc/Product.h"

namespace korvid::methods {
namespace {

TEST(PlatformNameTest, ServerValueByBuildAndSystem) {
  struct TCase {
    std::string build;
    bool wow64;
    std::string reported;
  } const cases[] = {
      {"Linux64", false, "Linux64"},
      {"Win32", false, "Win32"},
      {"Win32", true, "Win64"},
      {"Win64", false, "Win64"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ServerPlatformFor(c.build, c.wow64), c.reported) << c.build << " " << c.wow64;
  }
}

TEST(PlatformNameTest, ClientsEachServerServes) {
  const std::string clients[] = {"Linux64", "Win32", "Win64", "Android", "Android64", "", "win64"};
  struct TCase {
    std::string server;
    std::vector<std::string> served;
  } const cases[] = {
      {"Linux64", {"Linux64", "Android", "Android64"}},
      {"Win32", {"Win32", "Android", "Android64"}},
      {"Win64", {"Win32", "Win64", "Android", "Android64"}},
  };
  for (const auto& c : cases) {
    for (const auto& client : clients) {
      const bool expected = std::find(c.served.begin(), c.served.end(), client) != c.served.end();
      EXPECT_EQ(ServesPlatform(c.server, client), expected) << c.server << " / " << client;
    }
  }
}

// A server serves the clients of its own build.
TEST(PlatformNameTest, ThisServerServesItsOwnBuild) {
  EXPECT_TRUE(ServesPlatform(ThisServerPlatform(), rpc::kPlatformName));
}

}  // namespace
}  // namespace korvid::methods
