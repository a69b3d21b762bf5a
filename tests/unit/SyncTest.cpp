// Planning a deployment: what moves, what stays, what goes; the keep list the
// server cleans with; the local tree scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "client/Sync.h"
#include "platform/Files.h"
#include "platform/NativePaths.h"
#include "support/TestFiles.h"
#include "util/PathStyle.h"

namespace korvid::client {
namespace {

namespace fs = std::filesystem;

// The default stamp equals RemoteFile's default, so a local and a remote entry of the same size
// count as unchanged. LocalPath is only "/local/" prefixed to the relative path and is never
// opened.
TLocalTreeFile Local(const std::string& rel, int64_t size, TTimeStamp stamp = {739000, 1000}) {
  return {rel, "/local/" + rel, size, stamp};
}

TRemoteTreeEntry RemoteFile(const std::string& rel, int64_t size,
                            TTimeStamp stamp = {739000, 1000}) {
  // Both flags are false for a plain file. RemoteDir sets the first one, and RemoteDirLink sets
  // both.
  return {rel, false, size, stamp, false};
}

TRemoteTreeEntry RemoteDir(const std::string& rel) {
  return {rel, true, 0, {739000, 0}, false};
}

TRemoteTreeEntry RemoteDirLink(const std::string& rel) {
  return {rel, true, 0, {739000, 0}, true};
}

// Sorting drops the plan's largest-first upload order, so the tests can compare sets of paths.
std::vector<std::string> UploadPaths(const TSyncPlan& plan) {
  std::vector<std::string> paths;
  for (const TPlannedUpload& u : plan.Uploads) paths.push_back(u.File.RelPath);
  std::sort(paths.begin(), paths.end());
  return paths;
}

using TPaths = std::vector<std::string>;

// Local and remote stamps here differ in just one field at a time, which shows that either field
// alone triggers an upload. bigger.txt differs in size (11 against 10), newer.txt in the second
// stamp field (1001 against 1000), other-day.txt in the first, and new/deep/file.txt has no remote
// entry at all. UploadBytes is 11+10+10+5 = 36.
TEST(SyncPlanTest, UploadsOnlyWhatDiffersInSizeOrTime) {
  const std::vector<TLocalTreeFile> local = {
      Local("same.txt", 10),
      Local("bigger.txt", 11),
      Local("newer.txt", 10, {739000, 1001}),
      Local("other-day.txt", 10, {739001, 1000}),
      Local("new/deep/file.txt", 5),
  };
  const std::vector<TRemoteTreeEntry> remote = {
      RemoteFile("same.txt", 10),
      RemoteFile("bigger.txt", 10),
      RemoteFile("newer.txt", 10),
      RemoteFile("other-day.txt", 10),
  };
  TSyncPlan plan = PlanSync(local, remote);
  EXPECT_EQ(UploadPaths(plan),
            (TPaths{"bigger.txt", "new/deep/file.txt", "newer.txt", "other-day.txt"}));
  EXPECT_EQ(plan.Unchanged, (TPaths{"same.txt"}));
  EXPECT_EQ(plan.UploadBytes, 11 + 10 + 10 + 5);
  EXPECT_EQ(plan.UnchangedBytes, 10);
  EXPECT_TRUE(plan.RemoveFiles.empty());
  // Nothing exists only on the remote side, so the server need not clean.
  EXPECT_FALSE(plan.Clean);
  // Largest first, so that parallel sessions finish together.
  EXPECT_EQ(plan.Uploads.front().File.RelPath, "bigger.txt");
  // The two 10-byte files tie, so only the ends of the order are fixed: 11 bytes first, 5 bytes
  // last.
  EXPECT_EQ(plan.Uploads.back().File.RelPath, "new/deep/file.txt");
}

// The directory "keep" survives because a local file lies under it. "old" and "old/inner" have
// none, so they go, parents listed first. RemoveBytes adds only the removed files: keep/gone.txt 7
// + old/inner/x 3 = 10.
TEST(SyncPlanTest, RemoteOnlyEntriesAreCleaned) {
  const std::vector<TLocalTreeFile> local = {Local("keep/a.txt", 1), Local("b.txt", 1)};
  const std::vector<TRemoteTreeEntry> remote = {
      RemoteDir("keep"),
      RemoteFile("keep/a.txt", 1),
      RemoteFile("keep/gone.txt", 7),
      RemoteFile("b.txt", 1),
      RemoteDir("old"),
      RemoteDir("old/inner"),
      RemoteFile("old/inner/x", 3),
  };
  TSyncPlan plan = PlanSync(local, remote);
  EXPECT_TRUE(plan.Uploads.empty());
  EXPECT_EQ(plan.RemoveFiles, (TPaths{"keep/gone.txt", "old/inner/x"}));
  EXPECT_EQ(plan.RemoveDirs, (TPaths{"old", "old/inner"}));
  EXPECT_EQ(plan.RemoveBytes, 10);
  EXPECT_TRUE(plan.Clean);

  // An empty remote directory alone still needs the clean.
  TSyncPlan emptyDir = PlanSync(local, {RemoteDir("keep"), RemoteFile("keep/a.txt", 1),
                                        RemoteFile("b.txt", 1), RemoteDir("empty")});
  EXPECT_TRUE(emptyDir.RemoveFiles.empty());
  EXPECT_EQ(emptyDir.RemoveDirs, (TPaths{"empty"}));
  EXPECT_TRUE(emptyDir.Clean);
}

// "x" is a 4-byte local file over a remote directory, so it is uploaded with ReplacesDirectory and
// its old content goes with the directory. "y" is a remote file where a local directory must be,
// so the file is cleaned and y/inside.txt is uploaded. Clean is set because of "y".
TEST(SyncPlanTest, TypeChangesBetweenFileAndDirectory) {
  // Locally "x" became a file where the remote side has a directory, and
  // "y" became a directory where the remote side has a file.
  const std::vector<TLocalTreeFile> local = {Local("x", 4), Local("y/inside.txt", 2)};
  const std::vector<TRemoteTreeEntry> remote = {RemoteDir("x"), RemoteFile("x/old.txt", 9),
                                                RemoteFile("y", 2)};
  TSyncPlan plan = PlanSync(local, remote);
  EXPECT_EQ(UploadPaths(plan), (TPaths{"x", "y/inside.txt"}));
  EXPECT_EQ(plan.ReplaceDirs, (TPaths{"x"}));
  ASSERT_EQ(plan.Uploads.size(), 2u);
  // Index 0 is "x" because uploads run largest first: 4 bytes against 2. The size assertion guards
  // the indexing.
  EXPECT_EQ(plan.Uploads[0].Reason, KUploadReason::ReplacesDirectory);
  // x/old.txt goes with its directory; y (a file) is cleaned away.
  EXPECT_EQ(plan.RemoveFiles, (TPaths{"x/old.txt", "y"}));
  EXPECT_TRUE(plan.RemoveDirs.empty());
  EXPECT_TRUE(plan.Clean);

  // With only the replaced directory's content to go, no clean is needed.
  TSyncPlan onlyReplace = PlanSync({Local("x", 4)}, {RemoteDir("x"), RemoteFile("x/old.txt", 9)});
  EXPECT_EQ(onlyReplace.ReplaceDirs, (TPaths{"x"}));
  EXPECT_FALSE(onlyReplace.Clean);
}

// An empty remote side needs no clean. Once anything exists remotely without a local counterpart,
// it is removed and Clean is set.
TEST(SyncPlanTest, EmptyTrees) {
  TSyncPlan nothing = PlanSync({}, {});
  EXPECT_TRUE(nothing.Uploads.empty());
  EXPECT_FALSE(nothing.Clean);
  TSyncPlan allGone = PlanSync({}, {RemoteFile("a", 1)});
  EXPECT_EQ(allGone.RemoveFiles, (TPaths{"a"}));
  EXPECT_TRUE(allGone.Clean);
}

// Each case runs the same local files, directories and links against a different remote tree.
// CreateDirs lists the wanted directories that are missing remotely or that a clean takes away.
// ReplaceDirs lists the remote directories standing where a link goes. RemoveLinks lists the
// remote directory links standing where a file or directory goes. The links themselves are always
// handed back unchanged in plan.Links.
TEST(SyncPlanTest, DirectoriesAreMadeEmptyOnesTooAndLinksAlwaysAgain) {
  const std::vector<TLocalTreeFile> local = {Local("src/main.cpp", 3), Local("bin", 4)};
  const std::vector<std::string> dirs = {"out", "out/results", "src", "tools"};
  const std::vector<TLocalTreeLink> links = {{"latest", "src/main.cpp"}, {"lib", "src"}};
  struct TCase {
    const char* what;
    std::vector<TRemoteTreeEntry> remote;
    TPaths createDirs;
    TPaths replaceDirs;
    TPaths removeLinks;
    TPaths uploads;
    bool clean;
  } cases[] = {
      {"fresh", {}, dirs, {}, {}, {"bin", "src/main.cpp"}, false},
      {"all there (links list as files or directory links)",
       {RemoteDir("out"), RemoteDir("out/results"), RemoteDir("src"), RemoteDir("tools"),
        RemoteFile("src/main.cpp", 3), RemoteFile("bin", 4), RemoteFile("latest", 3),
        RemoteDirLink("lib")},
       {},
       {},
       {},
       {},
       false},
      {"a clean takes the empty directories along: they are made again",
       {RemoteDir("out"), RemoteDir("out/results"), RemoteDir("src"), RemoteDir("tools"),
        RemoteFile("src/main.cpp", 3), RemoteFile("bin", 4), RemoteFile("stale", 1)},
       {"out/results", "tools"},
       {},
       {},
       {},
       true},
      {"a file where a directory goes is cleaned, the directory made",
       {RemoteDir("out"), RemoteFile("out/results", 5), RemoteDir("src"), RemoteDir("tools"),
        RemoteFile("src/main.cpp", 3), RemoteFile("bin", 4)},
       {"out/results", "tools"},
       {},
       {},
       {},
       true},
      {"a directory where a link goes is replaced",
       {RemoteDir("lib"), RemoteFile("lib/x.so", 1), RemoteDir("out"), RemoteDir("out/results"),
        RemoteDir("src"), RemoteDir("tools"), RemoteFile("src/main.cpp", 3), RemoteFile("bin", 4)},
       {},
       {"lib"},
       {},
       {},
       false},
      {"directory links where a file and a directory go are removed, not followed",
       {RemoteDirLink("bin"), RemoteDirLink("out"), RemoteDir("src"), RemoteDir("tools"),
        RemoteFile("src/main.cpp", 3)},
       {"out", "out/results"},
       {},
       {"bin", "out"},
       {"bin"},
       false},
  };
  for (const TCase& c : cases) {
    // Every case passes the same dirs and links, so differences in the plan come only from the
    // remote tree.
    TSyncPlan plan = PlanSync(local, c.remote, dirs, links);
    EXPECT_EQ(plan.CreateDirs, c.createDirs) << c.what;
    EXPECT_EQ(plan.ReplaceDirs, c.replaceDirs) << c.what;
    EXPECT_EQ(plan.RemoveLinks, c.removeLinks) << c.what;
    EXPECT_EQ(UploadPaths(plan), c.uploads) << c.what;
    EXPECT_EQ(plan.Clean, c.clean) << c.what;
    EXPECT_EQ(plan.Links, links) << c.what;
    // Nothing local is ever removed.
    for (const std::string& f : plan.RemoveFiles) {
      EXPECT_TRUE(f == "stale" || f == "out/results" || f == "lib/x.so") << c.what << ": " << f;
    }
    EXPECT_TRUE(plan.RemoveDirs.empty()) << c.what;
  }
}

// Each line is the remote directory, one "/", and the relative path, ended by a newline, after a
// leading byte order mark. A trailing "/" on the directory is not doubled. An empty directory
// leaves the bare relative path. No files leaves only the mark. Example: directory "proj" and file
// "proj/b.txt" give "proj/proj/b.txt".
TEST(SyncKeepListTest, FullRemotePathsWithByteOrderMark) {
  const std::vector<TLocalTreeFile> local = {Local("a.txt", 1), Local("proj/b.txt", 1),
                                             Local("\xC3\xA9t\xC3\xA9.txt", 1)};
  const std::string bom = "\xEF\xBB\xBF";
  // A local sub-directory named like the remote directory keeps its place:
  // the server drops the directory prefix once, so the line must carry it.
  EXPECT_EQ(BuildKeepList("proj", local),
            bom + "proj/a.txt\nproj/proj/b.txt\nproj/\xC3\xA9t\xC3\xA9.txt\n");
  EXPECT_EQ(BuildKeepList("proj/", local), BuildKeepList("proj", local));
  EXPECT_EQ(BuildKeepList("/srv/x", {Local("a", 1)}), bom + "/srv/x/a\n");
  EXPECT_EQ(BuildKeepList("", {Local("a", 1)}), bom + "a\n");
  EXPECT_EQ(BuildKeepList("proj", {}), bom);
}

TEST(SyncKeepListTest, ParentDirs) {
  // ParentDirs returns ancestor directories only, shortest first, and leaves out the file itself.
  EXPECT_EQ(ParentDirs("a/b/c.txt"), (TPaths{"a", "a/b"}));
  EXPECT_TRUE(ParentDirs("c.txt").empty());
}

// A private directory per test: the same test of another build running at the
// same time must not share it.
class LocalTreeTest : public ::testing::Test {
 protected:
  void Write(const std::string& rel, const std::string& content) {
    // rel uses "/" separators and is joined under the fixture's private root.
    test::WriteFile((root_ / rel).string(), content);
  }
  test::TTempDir temp_;
  // root_ is initialised from temp_, so temp_ must stay declared before it. Otherwise the path
  // would be read from a temporary directory that does not exist yet.
  const fs::path root_{temp_.Path()};
};

// The paths a scan reports, in its order.
TPaths RelPaths(const std::vector<TLocalTreeFile>& files) {
  // The scan's order is kept, so comparisons also check that the scan sorts: ".hidden", then
  // "a/deep/c.bin", then "b.txt".
  TPaths rels;
  for (const TLocalTreeFile& f : files) rels.push_back(f.RelPath);
  return rels;
}

// The empty directory yields no entry, while a hidden file is listed like any other. All three
// root spellings must give the same relative paths. They must also give LocalPath joined from the
// root without a trailing separator, so the scan does not carry the user's separator into paths.
TEST_F(LocalTreeTest, ScansFilesWithSizesAndStamps) {
  Write("b.txt", "12345");
  Write("a/deep/c.bin", std::string(3000, 'x'));
  Write(".hidden", "h");
  fs::create_directories(root_ / "empty");
  // 2001-09-09 01:46:40.25 UTC
  test::SetMtimeMs((root_ / "b.txt").string(), int64_t{1000000000250});

  // The root as a user types it, with a trailing separator of either kind.
  const util::PathStyle style = platform::NativePathStyle();
  for (const std::string& root :
       {temp_.Path(), temp_.Path() + "/", util::IncludeTrailingSeparator(temp_.Path(), style)}) {
    SCOPED_TRACE(root);
    std::vector<std::string> warnings;
    std::vector<TLocalTreeFile> files = ScanLocalTree(root, &warnings);
    EXPECT_EQ(RelPaths(files), (TPaths{".hidden", "a/deep/c.bin", "b.txt"}));
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[1].Size, 3000);
    EXPECT_EQ(files[1].LocalPath,
              util::JoinPath(temp_.Path(), util::ToNativeSeparators("a/deep/c.bin", style), style));
    EXPECT_EQ(files[2].Size, 5);
    EXPECT_EQ(files[2].Stamp, TimeStampFromFileTime(int64_t{1000000000250} * 1000000));
    EXPECT_TRUE(warnings.empty());
  }
}

TEST_F(LocalTreeTest, FollowsLinksToFilesInsideAndNamesTheLinksItSkips) {
  // Symbolic links may be unavailable on the host, in which case the test is skipped rather than
  // failed.
  KORVID_SKIP_WITHOUT_SYMLINKS();
  Write("tree/b.txt", "12345");
  Write("tree/a/c.bin", "c");
  Write("outside.txt", "o");
  const fs::path tree = root_ / "tree";
  const struct {
    fs::path target;
    const char* link;
  } links[] = {
      {tree / "b.txt", "link-to-file"},
      {tree / "a", "link-to-dir"},
      {tree / "missing", "dangling"},
      {root_ / "outside.txt", "link-out"},
  };
  for (const auto& l : links) {
    ASSERT_TRUE(platform::CreateSymLink(l.target.string(), (tree / l.link).string())) << l.link;
  }

  std::vector<std::string> warnings;
  // Without options, the scan follows a link to a file inside the tree as an ordinary file,
  // reporting its target's size: 5. Each link it does not follow becomes a warning and no entry.
  // The target of link-to-dir is still scanned once, as "a/c.bin", not again through the link.
  std::vector<TLocalTreeFile> files = ScanLocalTree(tree.string(), &warnings);
  EXPECT_EQ(RelPaths(files), (TPaths{"a/c.bin", "b.txt", "link-to-file"}));
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[2].Size, 5);
  // The directory link, the dangling link and the link leading out are named.
  ASSERT_EQ(warnings.size(), 3u);
  std::string all;
  for (const std::string& w : warnings) all += w + "\n";
  for (const char* name : {"link-to-dir", "dangling", "link-out"}) {
    EXPECT_NE(all.find(name), std::string::npos) << name << " in " << all;
  }
}

// With the options, directories go to dirs and links to targets inside the tree go to found
// instead of warnings. Each found link pairs the link's path with its target's relative path,
// resolved through the whole chain: a/chain leads to link-to-file, which leads to b.txt.
TEST_F(LocalTreeTest, ReportsDirectoriesAndLinksInsideAsLinksWhereAsked) {
  KORVID_SKIP_WITHOUT_SYMLINKS();
  Write("tree/b.txt", "12345");
  Write("tree/a/c.bin", "c");
  Write("tree/skip/x.o", "o");
  Write("outside.txt", "o");
  fs::create_directories(root_ / "tree" / "out" / "results");
  const fs::path tree = root_ / "tree";
  const struct {
    fs::path target;
    const char* link;
  } links[] = {
      {tree / "b.txt", "link-to-file"},    {tree / "a", "link-to-dir"},
      {tree / "link-to-file", "a/chain"},  // a link to a link: to the end of the chain
      {tree / "missing", "dangling"},      {tree / "skip" / "x.o", "to-excluded"},
      {root_ / "outside.txt", "link-out"},
  };
  for (const auto& l : links) {
    ASSERT_TRUE(platform::CreateSymLink(l.target.string(), (tree / l.link).string())) << l.link;
  }
  TExcludeList exclude;
  exclude.Add("skip/");
  std::vector<std::string> warnings;
  std::vector<std::string> dirs;
  std::vector<TLocalTreeLink> found;
  std::vector<TLocalTreeFile> files =
      ScanLocalTree(tree.string(), &warnings, {&exclude, false, &dirs, &found});
  // A link to an excluded file has no target on the server: its content goes.
  EXPECT_EQ(RelPaths(files), (TPaths{"a/c.bin", "b.txt", "to-excluded"}));
  // "skip" is left out because it is excluded, while "out" is listed although it holds no files.
  EXPECT_EQ(dirs, (TPaths{"a", "out", "out/results"}));
  EXPECT_EQ(found, (std::vector<TLocalTreeLink>{
                       {"a/chain", "b.txt"}, {"link-to-dir", "a"}, {"link-to-file", "b.txt"}}));
  // The dangling link and the one leading out are skipped and named.
  std::string all;
  for (const std::string& w : warnings) all += w + "\n";
  // link-to-dir is now reported as a link, so only two warnings remain.
  EXPECT_EQ(warnings.size(), 2u) << all;
  for (const char* name : {"dangling", "link-out"}) {
    EXPECT_NE(all.find(name), std::string::npos) << name << " in " << all;
  }
}

TEST_F(LocalTreeTest, MissingRootIsAnError) {
  // A null warnings pointer is accepted here; the missing root is reported by throwing instead.
  EXPECT_THROW(ScanLocalTree((root_ / "nope").string(), nullptr), std::runtime_error);
}

}  // namespace
}  // namespace korvid::client
