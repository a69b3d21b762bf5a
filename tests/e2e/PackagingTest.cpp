// The systemd unit the install target and the package carry: accepted by
// systemd-analyze, and running the server headless as its own user.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "support/ChildProcess.h"

namespace korvid::test {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Tool(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
    if (fs::exists(dir + name)) return dir + name;
  }
  return "";
}

TEST(PackagingTest, ServiceUnitVerifiesAndRunsTheServerHeadless) {
  const std::string unit = ReadAll(std::string(KORVID_BUILD_DIR) + "/packaging/korvid.service");
  ASSERT_FALSE(unit.empty());
  for (const char* line : {"\nUser=korvid\n", "\nStandardInput=null\n", "\nStateDirectory=korvid\n",
                           "\nKillSignal=SIGTERM\n", "\nKillMode=mixed\n",
                           "\nWantedBy=multi-user.target\n"}) {
    EXPECT_NE(unit.find(line), std::string::npos) << line;
  }
  std::smatch exec;
  ASSERT_TRUE(std::regex_search(unit, exec, std::regex("\nExecStart=(\\S+)( [^\n]*)\n")));
  EXPECT_NE(exec[2].str().find("/korvid/korvid.config"), std::string::npos) << exec[2];
  EXPECT_NE(exec[2].str().find("-scratchdir=/var/lib/korvid/"), std::string::npos) << exec[2];

  const std::string analyze = Tool("systemd-analyze");
  if (analyze.empty()) GTEST_SKIP() << "systemd-analyze is not installed";
  // The unit as installed, pointing at the server just built.
  TTempDir temp;
  std::ofstream(temp.File("korvid.service"), std::ios::binary)
      << std::regex_replace(unit, std::regex("\nExecStart=\\S+"),
                            std::string("\nExecStart=") + KORVID_SERVER_BIN);
  TChildProcess verify({analyze, {"verify", "--man=no", temp.File("korvid.service")}, "", false});
  verify.CloseInput();
  EXPECT_EQ(verify.WaitExit(120000), 0) << verify.Output();
  // Warnings (an unknown key, a bad value) come without a failing status.
  EXPECT_EQ(verify.Output(), "");
}

}  // namespace
}  // namespace korvid::test
