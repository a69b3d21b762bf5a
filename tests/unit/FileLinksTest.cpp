// Symbolic links and path expansion over the file service and session paths
// of one session, in a temporary scratch directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "support/FileMethodsFixture.h"

namespace korvid {
namespace {

using test::FileMethodsTest;
using test::J;
using test::kDate;
using test::kOldDate;
using test::kTime;
using test::TFakeCallback;
using test::TFakeInStream;
using test::TTestMethods;
namespace fs = std::filesystem;

// ---- Links and expansion ----------------------------------------------------------------

TEST_F(FileMethodsTest, SymbolicLinks) {
  KORVID_SKIP_WITHOUT_SYMLINKS();
  Write(InSession("bin/app"), "app");
  std::string target;
  EXPECT_TRUE(m_.GetSymLinkTargetPath("bin/app", target));
  EXPECT_EQ(target, "bin/app");
  EXPECT_FALSE(m_.GetSymLinkTargetPath("bin", target));
  EXPECT_EQ(target, "bin");

  EXPECT_FALSE(m_.CreateSymLink("bin", "l1"));
  EXPECT_EQ(Code(), kErrNotFound);
  EXPECT_EQ(Text(), "File does not exist: " + InSession("bin"));
  EXPECT_TRUE(m_.CreateSymLink("bin/app", "l1"));
  EXPECT_EQ(fs::read_symlink(InSession("l1")), InSession("bin/app"));
  EXPECT_TRUE(m_.GetSymLinkTargetPath("l1", target));
  m_.RemoveFile("nothing/x");
  EXPECT_FALSE(m_.CreateSymLink("bin/app", "l1"));
  EXPECT_EQ(Code(), kErrNotFound);  // unchanged
}

TEST_F(FileMethodsTest, RestrictedModeAllowsNoWritesThroughOrToLinksOutside) {
  KORVID_SKIP_WITHOUT_SYMLINKS();
  const std::string outside = (root_ / "other" / "victim.txt").string();
  Write(outside, "keep me");
  Write(InSession("in.txt"), "in");
  fs::create_directories(InSession("proj"));
  // A link in the session may point anywhere, but nothing is written through
  // it to a place outside; a link elsewhere is not created at all.
  EXPECT_TRUE(m_.CreateSymLink(outside, "proj/out"));
  EXPECT_FALSE(Put("proj", "out", "overwritten"));
  EXPECT_EQ(Code(), kErrRestricted);
  EXPECT_FALSE(m_.PutRemoteFile("proj", "out", kDate, kTime, 2, "in.txt"));
  EXPECT_EQ(Code(), kErrRestricted);
  EXPECT_EQ(Read(outside), "keep me");
  EXPECT_FALSE(m_.CreateSymLink("in.txt", (root_ / "other" / "planted").string()));
  EXPECT_EQ(Code(), kErrRestricted);
  EXPECT_FALSE(fs::is_symlink(root_ / "other" / "planted"));
  // A link that stays inside is written through as usual.
  EXPECT_TRUE(m_.CreateSymLink("in.txt", "proj/in"));
  EXPECT_TRUE(Put("proj", "in", "updated"));
  EXPECT_EQ(Read(InSession("in.txt")), "updated");
  // Removing the outside link removes the link only.
  EXPECT_TRUE(m_.RemoveFile("proj/out"));
  EXPECT_EQ(Read(outside), "keep me");

  Configure(false);
  EXPECT_TRUE(m_.CreateSymLink(outside, "proj/out"));
  EXPECT_TRUE(Put("proj", "out", "written"));
  EXPECT_EQ(Read(outside), "written");
}

TEST_F(FileMethodsTest, PathExpansion) {
  const std::string install = Install().substr(0, Install().size() - 1);
  // A Windows list keeps drive paths and roots the others in the session.
  const bool windows = Style() == util::PathStyle::Windows;
  const struct {
    const char* in;
    std::string out;
  } one[] = {
      {"$(KORVID)/bin/tool", install + Native("/bin/tool")},
      {"lib/x.so", InSession("lib/x.so")},
      {"$(korvid)\\x", InSession("$(korvid)/x")},
  };
  for (const auto& c : one) {
    std::string out;
    EXPECT_TRUE(m_.ExpandPath(c.in, out));
    EXPECT_EQ(out, c.out) << c.in;
  }
  const struct {
    const char* in;
    std::string out;
  } all[] = {
      {"/usr/lib:/opt/lib",
       windows ? InSession("usr/lib") + ";" + InSession("opt/lib") : "/usr/lib;/opt/lib"},
      {"$(KORVID)/lib;;rel", install + Native("/lib;") + InSession("rel")},
      {"C:\\a", windows ? "C:\\a" : InSession("C;/a")},
      {"", ""},
  };
  for (const auto& c : all) {
    std::string out = "junk";
    EXPECT_TRUE(m_.ExpandAllPaths(c.in, out));
    EXPECT_EQ(out, c.out) << c.in;
  }
}

}  // namespace
}  // namespace korvid
