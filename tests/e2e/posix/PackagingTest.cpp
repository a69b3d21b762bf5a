// The systemd unit the install target and the package carry: accepted by
// systemd-analyze, and running the server headless as its own user.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/ChildProcess.h"
#include "support/TestFiles.h"

namespace korvid::test {
namespace {

namespace fs = std::filesystem;

// The text after "ExecStart=PROGRAM" up to the end of its line, and where the
// program name starts and ends; npos when the unit has no such line.
struct TExecLine {
  size_t ProgramBegin = std::string::npos, ProgramEnd = 0;
  std::string Arguments;
};

TExecLine FindExecStart(const std::string& unit) {
  TExecLine line;
  const std::string key = "\nExecStart=";
  const size_t at = unit.find(key);
  if (at == std::string::npos) return line;
  line.ProgramBegin = at + key.size();
  const size_t eol = unit.find('\n', line.ProgramBegin);
  if (eol == std::string::npos) return TExecLine{};
  line.ProgramEnd = unit.find(' ', line.ProgramBegin);
  if (line.ProgramEnd == std::string::npos || line.ProgramEnd > eol) line.ProgramEnd = eol;
  line.Arguments = unit.substr(line.ProgramEnd, eol - line.ProgramEnd);
  return line;
}

std::string Tool(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
    if (fs::exists(dir + name)) return dir + name;
  }
  return "";
}

TEST(PackagingTest, ServiceUnitVerifiesAndRunsTheServerHeadless) {
  const std::string unit = ReadFile(std::string(KORVID_BUILD_DIR) + "/packaging/korvid.service");
  ASSERT_FALSE(unit.empty());
  for (const char* line :
       {"\nUser=korvid\n", "\nStandardInput=null\n", "\nStateDirectory=korvid\n",
        "\nKillSignal=SIGTERM\n", "\nKillMode=mixed\n", "\nWantedBy=multi-user.target\n"}) {
    EXPECT_NE(unit.find(line), std::string::npos) << line;
  }
  const TExecLine exec = FindExecStart(unit);
  ASSERT_NE(exec.ProgramBegin, std::string::npos) << unit;
  EXPECT_NE(exec.Arguments.find("/korvid/korvid.config"), std::string::npos) << exec.Arguments;
  EXPECT_NE(exec.Arguments.find("-scratchdir=/var/lib/korvid/"), std::string::npos)
      << exec.Arguments;

  const std::string analyze = Tool("systemd-analyze");
  if (analyze.empty()) GTEST_SKIP() << "systemd-analyze is not installed";
  // The unit as installed, pointing at the server just built.
  TTempDir temp;
  std::string installed = unit;
  installed.replace(exec.ProgramBegin, exec.ProgramEnd - exec.ProgramBegin, KORVID_SERVER_BIN);
  std::ofstream(temp.File("korvid.service"), std::ios::binary) << installed;
  TChildProcess verify({analyze, {"verify", "--man=no", temp.File("korvid.service")}, "", false});
  verify.CloseInput();
  EXPECT_EQ(verify.WaitExit(120000), 0) << verify.Output();
  // Warnings (an unknown key, a bad value) come without a failing status.
  EXPECT_EQ(verify.Output(), "");
}

}  // namespace
}  // namespace korvid::test
