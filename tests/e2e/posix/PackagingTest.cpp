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

// The maintainer scripts run against stand-ins for the system's commands
// that record each call: what they do without systemd running.
class MaintainerScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(temp_.File("bin"));
    for (const char* tool : {"getent", "adduser", "deluser", "install", "chown", "chmod",
                             "deb-systemd-helper", "systemctl", "rm"}) {
      const std::string stub = temp_.File(std::string("bin/") + tool);
      std::ofstream(stub) << "#!/bin/sh\necho \"" << tool << " $*\" >> " << temp_.File("calls")
                          << "\n"
                          // getent finds no user; deb-systemd-helper knows no enable.
                          << (std::string(tool) == "getent" ||
                                      tool == std::string("deb-systemd-helper")
                                  ? "case \"$*\" in *was-enabled*|passwd*) exit 1;; esac\n"
                                  : "")
                          << "exit 0\n";
      fs::permissions(stub, fs::perms::owner_all);
    }
  }
  // Runs the script with `arg`; returns the calls it made, one per line.
  std::string Run(const std::string& script, const std::string& arg) {
    fs::remove(temp_.File("calls"));
    TChildProcess sh({"/bin/sh",
                      {"-c",
                       "PATH=" + temp_.File("bin") + ":/usr/bin:/bin; . " +
                           std::string(KORVID_SOURCE_DIR) + "/packaging/debian/" + script,
                       script, arg},
                      "",
                      false});
    sh.CloseInput();
    EXPECT_EQ(sh.WaitExit(60000), 0) << sh.Output();
    return ReadFile(temp_.File("calls"));
  }
  TTempDir temp_;
};

TEST_F(MaintainerScripts, StateDirectoryMadeAndEnableLinkPurged) {
  const std::string configure = Run("postinst", "configure");
  EXPECT_NE(configure.find("install -d -o korvid -g korvid -m 0750 /var/lib/korvid\n"),
            std::string::npos)
      << configure;
  EXPECT_NE(configure.find("deb-systemd-helper update-state korvid.service"), std::string::npos)
      << configure;
  const std::string purge = Run("postrm", "purge");
  EXPECT_NE(purge.find("deb-systemd-helper purge korvid.service"), std::string::npos) << purge;
  EXPECT_NE(purge.find("rm -f /etc/systemd/system/multi-user.target.wants/korvid.service"),
            std::string::npos)
      << purge;
  const std::string remove = Run("postrm", "remove");
  EXPECT_EQ(remove.find("rm "), std::string::npos) << remove;
}

}  // namespace
}  // namespace korvid::test
