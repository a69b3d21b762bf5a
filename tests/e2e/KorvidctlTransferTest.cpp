// korvidctl moving files safely: get -r, put with a new name, sync with
// exclusions and without deletions, clean with a dry run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "KorvidctlSupport.h"

namespace korvid::test {
namespace {

namespace fs = std::filesystem;
using client::TJson;

// Names in a directory (no recursion).
std::vector<std::string> Names(const std::string& dir) {
  // Returns the sorted file names of one directory level, for comparisons that do not depend on
  // iteration order.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class KorvidctlTransferTest : public KorvidctlFixture {};

TEST_F(KorvidctlTransferTest, GetTreeKeepsTimeStampsAndPutTakesANewNameLikeCp) {
  const std::string app = Temp("app");
  WriteFile(app + "/top.txt", "top");
  WriteFile(app + "/sub/deep/leaf.bin", std::string(70000, 'z'));
  const int64_t stampMs = 1500000000250;
  SetMtimeMs(app + "/sub/deep/leaf.bin", stampMs);
  // The remote tree is made by sync first.
  ASSERT_EQ(Ctl({"sync", app, "tree"}).Code, 0);

  // Into an existing directory under the remote name, as cp -r does.
  fs::create_directories(Temp("down"));
  // An existing local directory receives the tree under its remote name, down/tree.
  TCtlResult get = Ctl({"get", "-r", "tree", Temp("down")});
  ASSERT_EQ(get.Code, 0) << get.Output;
  EXPECT_EQ(ReadFile(Temp("down/tree/top.txt")), "top");
  EXPECT_EQ(ReadFile(Temp("down/tree/sub/deep/leaf.bin")), std::string(70000, 'z'));
  EXPECT_EQ(MtimeMs(Temp("down/tree/sub/deep/leaf.bin")), stampMs);
  // A new name: the tree itself.
  ASSERT_EQ(Ctl({"get", "-r", "tree", Temp("copy")}).Code, 0);
  // "copy" does not exist, so it becomes the tree itself: copy/top.txt, not copy/tree/top.txt.
  EXPECT_EQ(ReadFile(Temp("copy/top.txt")), "top");

  // put FILE NEWNAME: a new name, an existing directory, a trailing "/".
  WriteFile(Temp("one.txt"), "one");
  fs::create_directories(Session() + "existing");
  struct TCase {
    std::string Remote;
    std::string Lands;
  };
  // A new name renames the file, an existing directory receives it under its own name, a trailing
  // "/" creates the directory, and a path inside an existing tree gives the file that path.
  for (const TCase& c :
       {TCase{"renamed.txt", "renamed.txt"}, TCase{"existing", "existing/one.txt"},
        TCase{"made/", "made/one.txt"}, TCase{"tree/sub/other.txt", "tree/sub/other.txt"}}) {
    TCtlResult put = Ctl({"put", Temp("one.txt"), c.Remote});
    ASSERT_EQ(put.Code, 0) << put.Output;
    EXPECT_EQ(ReadFile(Session() + c.Lands), "one") << c.Remote;
  }
}

TEST_F(KorvidctlTransferTest, SyncExcludesOnBothSidesAndNoDeleteRemovesNothing) {
  const std::string app = Temp("app");
  WriteFile(app + "/main.cpp", "int main() {}");
  WriteFile(app + "/main.o", "object");
  WriteFile(app + "/build/cache", "cache");
  WriteFile(app + "/docs/draft.txt", "draft");
  WriteFile(app + "/docs/final.txt", "final");
  WriteFile(Temp("outside.txt"), "outside");
  std::error_code linkError;
  // The error_code form reports failure instead of throwing, so systems that cannot make links
  // skip the test. The second link uses the throwing form because the first one succeeded.
  fs::create_symlink(Temp("outside.txt"), app + "/escape", linkError);
  if (linkError) {
    GTEST_SKIP() << "symbolic links cannot be made on this system: " << linkError.message();
  }
  fs::create_symlink("main.cpp", app + "/inside");
  // The exclude file has a comment line, a blank line, "build/" for the directory, and
  // "/docs/draft.txt" anchored at the tree's root.
  WriteFile(Temp("excludes"), "# generated files\nbuild/\n\n/docs/draft.txt\n");
  // Remote files the patterns cover stay, even though they are not local.
  WriteFile(Session() + "deploy/server.o", "remote object");
  WriteFile(Session() + "deploy/build/log", "remote log");
  WriteFile(Session() + "deploy/stale.txt", "stale");

  TCtlResult sync =
      Ctl({"sync", app, "deploy", "--exclude", "*.o", "--exclude-from", Temp("excludes")});
  ASSERT_EQ(sync.Code, 0) << sync.Output;
  // A link leading outside the tree is skipped with a warning.
  EXPECT_TRUE(Contains(sync.Output, "escape: a link leading out of the tree")) << sync.Output;
  const std::string d = Session() + "deploy/";
  EXPECT_EQ(ReadFile(d + "main.cpp"), "int main() {}");
  EXPECT_EQ(ReadFile(d + "inside"), "int main() {}");
  // A link inside the tree is made again as a link remotely.
  EXPECT_TRUE(fs::is_symlink(d + "inside"));
  EXPECT_EQ(ReadFile(d + "docs/final.txt"), "final");
  // stale.txt is removed because it is not local and no pattern covers it.
  for (const char* absent : {"main.o", "build/cache", "docs/draft.txt", "escape", "stale.txt"}) {
    EXPECT_FALSE(fs::exists(d + absent)) << absent;
  }
  EXPECT_EQ(ReadFile(d + "server.o"), "remote object");
  EXPECT_EQ(ReadFile(d + "build/log"), "remote log");

  // --copy-links takes the outside file along, saying so; --no-delete keeps
  // what is gone locally.
  fs::remove(app + "/docs/final.txt");
  // main.o is uploaded now because this run gives no --exclude.
  TCtlResult again = Ctl({"sync", "-L", "--no-delete", app, "deploy"});
  ASSERT_EQ(again.Code, 0) << again.Output;
  EXPECT_TRUE(Contains(again.Output, "uploading")) << again.Output;
  EXPECT_EQ(ReadFile(d + "escape"), "outside");
  EXPECT_EQ(ReadFile(d + "docs/final.txt"), "final");
  EXPECT_EQ(ReadFile(d + "main.o"), "object");

  TCtlResult empty = Ctl({"sync", app, "deploy", "--exclude", ""});
  // An empty pattern is a usage error.
  EXPECT_EQ(empty.Code, 2) << empty.Output;
}

TEST_F(KorvidctlTransferTest, SyncMakesEmptyDirectoriesAndLinksAsLinksUnlessFollowed) {
  const std::string app = Temp("app");
  WriteFile(app + "/src/main.cpp", "int main() {}");
  fs::create_directories(app + "/out/results");
  fs::create_directories(app + "/logs");
  std::error_code linkError;
  fs::create_symlink("src/main.cpp", app + "/latest", linkError);
  if (linkError) {
    GTEST_SKIP() << "symbolic links cannot be made on this system: " << linkError.message();
  }
  fs::create_symlink("src", app + "/lib");
  const std::string d = Session() + "deploy/";
  // The same checks run after both syncs, so the repeat sync must keep the same result.
  auto check = [&](const char* when) {
    EXPECT_TRUE(fs::is_directory(d + "out/results")) << when;
    EXPECT_TRUE(fs::is_empty(d + "out/results")) << when;
    EXPECT_TRUE(fs::is_directory(d + "logs")) << when;
    EXPECT_TRUE(fs::is_symlink(d + "latest")) << when;
    EXPECT_EQ(ReadFile(d + "latest"), "int main() {}") << when;
    EXPECT_TRUE(fs::is_symlink(d + "lib")) << when;
    EXPECT_EQ(ReadFile(d + "lib/main.cpp"), "int main() {}") << when;
  };

  TCtlResult dry = Ctl({"sync", "--dry-run", app, "deploy"});
  ASSERT_EQ(dry.Code, 0) << dry.Output;
  EXPECT_TRUE(Contains(dry.Output, "mkdir   out/results/\n")) << dry.Output;
  EXPECT_TRUE(Contains(dry.Output, "link    latest -> src/main.cpp\n")) << dry.Output;
  // The dry run creates nothing, not even deploy/.
  EXPECT_FALSE(fs::exists(d));

  TCtlResult first = Ctl({"--json", "sync", app, "deploy"});
  ASSERT_EQ(first.Code, 0) << first.Output;
  check("first");
  // Parsing starts at the first "{" because other lines may come before the JSON report.
  TJson report = TJson::parse(first.Output.substr(first.Output.find('{')));
  EXPECT_EQ(report["uploaded"], 1);
  // One regular file is uploaded, main.cpp; the two links are counted separately.
  EXPECT_EQ(report["links"], 2);

  // Unchanged: nothing uploaded, the links made again. A stale remote file
  // makes a clean, which must not take the empty directories along.
  WriteFile(d + "stale.txt", "stale");
  TCtlResult again = Ctl({"--json", "sync", app, "deploy"});
  ASSERT_EQ(again.Code, 0) << again.Output;
  check("again");
  // The stale file goes while the empty directories stay, as check confirmed.
  EXPECT_FALSE(fs::exists(d + "stale.txt"));
  report = TJson::parse(again.Output.substr(again.Output.find('{')));
  EXPECT_EQ(report["uploaded"], 0);

  // -L follows the file link: its content is uploaded as a file.
  TCtlResult follow = Ctl({"sync", "-L", app, "followed"});
  ASSERT_EQ(follow.Code, 0) << follow.Output;
  const std::string f = Session() + "followed/";
  // With -L the link is replaced by a copy of its target's content.
  EXPECT_FALSE(fs::is_symlink(f + "latest"));
  EXPECT_EQ(ReadFile(f + "latest"), "int main() {}");
  EXPECT_TRUE(fs::is_directory(f + "out/results"));
}

TEST_F(KorvidctlTransferTest, CleanDryRunListsRemovalsAndReportsKeepLinesMatchingNothing) {
  const std::string d = Session() + "proj/";
  WriteFile(d + "keep.txt", "k");
  WriteFile(d + "lib/kept.so", "so");
  WriteFile(d + "lib/extra.so", "x");
  WriteFile(d + "old/a.txt", "a");
  WriteFile(d + "old/deeper/b.txt", "b");
  // Keep lines may be written from the session root ("proj/keep.txt") or relative to proj
  // ("lib/kept.so"). A CRLF line end is accepted, and proj/not-there.txt matches nothing.
  WriteFile(Temp("keep"), "proj/keep.txt\r\nlib/kept.so\nproj/not-there.txt\n");

  TCtlResult dry = Ctl({"clean", "--dry-run", "proj", "--keep-from", Temp("keep")});
  ASSERT_EQ(dry.Code, 0) << dry.Output;
  EXPECT_TRUE(Contains(dry.Output, "keeps nothing beneath proj: proj/not-there.txt")) << dry.Output;
  for (const char* path :
       {"lib/extra.so", "old/a.txt", "old/deeper/b.txt", "old/deeper/", "old/"}) {
    // Directories count as entries with a trailing "/". That gives the 5: one file in lib and four
    // entries under old.
    EXPECT_TRUE(Contains(dry.Output, std::string("would remove ") + path + "\n")) << dry.Output;
  }
  EXPECT_TRUE(Contains(dry.Output, "would remove 5 entries")) << dry.Output;
  // The dry run removed nothing.
  EXPECT_TRUE(fs::exists(d + "old/deeper/b.txt"));

  TCtlResult json = Ctl({"--json", "clean", "proj", "--keep-from", Temp("keep")});
  ASSERT_EQ(json.Code, 0) << json.Output;
  TJson report = TJson::parse(json.Output.substr(json.Output.find('{')));
  std::vector<std::string> removed = report["removed"];
  // The list is sorted, so the order of the report is not checked.
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{"lib/extra.so", "old/", "old/a.txt", "old/deeper/",
                                               "old/deeper/b.txt"}));
  EXPECT_EQ(Names(d), (std::vector<std::string>{"keep.txt", "lib"}));
  EXPECT_EQ(Names(d + "lib"), (std::vector<std::string>{"kept.so"}));
}

}  // namespace
}  // namespace korvid::test
