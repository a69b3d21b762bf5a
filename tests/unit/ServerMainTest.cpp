/*
 * Tests two parts of the server's entry code: how the scratch directory is shown, with a trailing
 * separator dropped unless the path is a root, and the "G" console command. When the pass file's
 * directory does not exist, that command writes nothing to its own output, and the configuration's
 * message stream receives one error line that ends with the system's own wording.
 */
#include "server/ServerMain.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "platform/Error.h"
#include "platform/Files.h"
#include "server/ServerConfiguration.h"
#include "server/Tallow.h"
#include "util/PathStyle.h"

namespace korvid {
namespace {

TEST(ServerMainTest, ScratchDirIsShownWithoutTrailingSeparatorExceptARoot) {
  using util::PathStyle;
  const struct {
    std::string dir;
    PathStyle style;
    std::string shown;
  } cases[] = {
      {"D:\\k\\scratch-dir\\", PathStyle::Windows, "D:\\k\\scratch-dir"},
      {"C:\\", PathStyle::Windows, "C:\\"},
      {"C:\\a\\", PathStyle::Windows, "C:\\a"},
      {"/srv/scratch/", PathStyle::Posix, "/srv/scratch"},
      {"/a/", PathStyle::Posix, "/a"},
      {"/", PathStyle::Posix, "/"},
  };
  // Drops the trailing separator only when something is left beyond a root, so "C:\" and "/" stay
  // as they are.
  for (const auto& tc : cases) EXPECT_EQ(ScratchDirForDisplay(tc.dir, tc.style), tc.shown);
}

// "g" names the pass file in use, or stays silent after its own error line.
TEST(ServerMainTest, GenerateCommandReportsThePassFileInUse) {
  std::ostringstream messages;
  // Nonexistent paths guarantee the pass file cannot be created, and the no-op Exit and empty
  // Prompt keep Init from ending the test or waiting for input.
  TConfigurationHost host{.ExecutablePath = "/nonexistent-dir/korvid",
                          .CurrentDir = "/",
                          .Out = &messages,
                          .Exit = [](int) {},
                          .Prompt = [] { return std::string(); }};
  TServerConfiguration config(host);
  config.Init({"-scratchdir=/nonexistent-dir/s"});

  std::ostringstream out;
  TTallow tallow;
  TServerHost clients(tallow);
  // The uppercase "G" is accepted, and its error goes to the host's message stream rather than to
  // out.
  EXPECT_TRUE(RunConsoleCommand("G", config, clients, out));
  EXPECT_EQ(out.str(), "");
  // The path as this system writes it, and its own words for a missing
  // directory.
  const util::PathStyle style = platform::NativePathStyle();
  const std::string path =
      util::JoinPath(util::NormalizePath("/nonexistent-dir/s", style), "korvid.passfile", style);
  std::string missing;
  // Reads the same missing path to obtain this system's wording for the error, so the expected
  // line holds on any platform.
  try {
    platform::ReadWholeFile(path);
  } catch (const platform::EOSError& e) {
    missing = e.SystemText();
  }
  ASSERT_FALSE(missing.empty());
  EXPECT_EQ(messages.str(), "Cannot create " + path + ", " + missing + "\n");
}

}  // namespace
}  // namespace korvid
