// Uploads on a system where a program needs its execute permission.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "support/FileMethodsFixture.h"

namespace korvid {
namespace {

using test::FileMethodsTest;
namespace fs = std::filesystem;

TEST_F(FileMethodsTest, UploadedProgramsAreExecutable) {
  const struct {
    const char* content;
    bool executable;
  } cases[] = {{"#!/bin/sh\necho hi\n", true},
               {"\x7f"
                "ELF\x02\x01",
                true},
               {"plain", false}};
  for (const auto& c : cases) {
    EXPECT_TRUE(Put("x", "prog", c.content));
    auto perms = fs::status(InSession("x/prog")).permissions();
    EXPECT_EQ((perms & fs::perms::owner_exec) != fs::perms::none, c.executable) << c.content;
    EXPECT_EQ((perms & fs::perms::others_write), fs::perms::none);
  }
}

// Files in `dir` whose names start with "f".
size_t Uploaded(const std::string& dir) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += e.path().filename().string()[0] == 'f';
  return n;
}

TEST_F(FileMethodsTest, ADirectorySwappedForALinkDuringUploadsLeadsNoneOutside) {
  // A program in the session swaps a directory and a link leading outside
  // as fast as it can while the uploads go into the directory: each upload
  // lands inside or is refused, none outside.
  const std::string outside = (root_ / "other").string() + "/";
  fs::create_directories(outside);
  fs::create_directories(InSession("d"));
  fs::create_directory_symlink(outside, InSession("l"));
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const std::string d = InSession("d"), l = InSession("l");
    while (!stop) {
      ::syscall(SYS_renameat2, AT_FDCWD, d.c_str(), AT_FDCWD, l.c_str(), RENAME_EXCHANGE);
    }
  });
  // The window is a few microseconds wide: without the descriptor walk
  // about one round in two lands some uploads outside.
  constexpr int kUploads = 10000;
  int landed = 0;
  for (int i = 0; i < kUploads; ++i) landed += Put("d", "f" + std::to_string(i), "x");
  stop = true;
  swapper.join();
  EXPECT_EQ(Uploaded(outside), 0u);
  EXPECT_GT(landed, 0);
  // Whichever name is the directory now holds every upload that succeeded.
  const std::string real = fs::is_symlink(InSession("d")) ? InSession("l") : InSession("d");
  EXPECT_EQ(Uploaded(real), static_cast<size_t>(landed));
}

TEST_F(FileMethodsTest, AHardLinkToAFileOutsideIsReplacedNotWrittenThrough) {
  const std::string outside = (root_ / "other").string() + "/";
  Write(outside + "victim.txt", "keep me");
  fs::create_directories(InSession("d"));
  fs::create_hard_link(outside + "victim.txt", InSession("d/victim.txt"));
  EXPECT_TRUE(Put("d", "victim.txt", "new")) << Text();
  EXPECT_EQ(Read(outside + "victim.txt"), "keep me");
  EXPECT_EQ(Read(InSession("d/victim.txt")), "new");
  EXPECT_EQ(fs::hard_link_count(outside + "victim.txt"), 1u);
}

TEST_F(FileMethodsTest, LinksThatStayInsideTheSessionStillLeadUploads) {
  // Absolute and relative links, at the end and along the way, that stay in
  // the session, as the descriptor walk must take them; links that leave it
  // are refused with the restricted-mode code.
  const std::string outside = (root_ / "other").string() + "/";
  fs::create_directories(outside);
  fs::create_directories(InSession("real/sub"));
  fs::create_directory_symlink(InSession("real"), InSession("abs"));
  fs::create_directory_symlink("real/sub", InSession("rel"));
  fs::create_directory_symlink("../..", InSession("real/sub/up"));  // back to the session
  fs::create_symlink(InSession("real/target.txt"), InSession("real/sub/file-link"));
  fs::create_directory_symlink("../../../other", InSession("real/sub/out"));
  const struct {
    const char* dir;
    const char* name;
    const char* lands;  // empty: refused
  } cases[] = {
      {"abs", "a.txt", "real/a.txt"},
      {"abs/sub", "b.txt", "real/sub/b.txt"},
      {"rel", "c.txt", "real/sub/c.txt"},
      {"rel/up/real", "d.txt", "real/d.txt"},
      {"abs/new/deeper", "e.txt", "real/new/deeper/e.txt"},
      {"real/sub", "file-link", "real/target.txt"},
      {"rel/out", "x.txt", ""},
      {"abs/sub/out", "x.txt", ""},
  };
  for (const auto& c : cases) {
    const bool ok = Put(c.dir, c.name, c.dir);
    EXPECT_EQ(ok, *c.lands != 0) << c.dir << " " << Text();
    if (*c.lands) {
      EXPECT_EQ(Read(InSession(c.lands)), c.dir);
    } else {
      EXPECT_EQ(Code(), kErrRestricted) << c.dir;
    }
  }
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_TRUE(fs::is_symlink(InSession("real/sub/file-link")));
}

}  // namespace
}  // namespace korvid
