/*
 * Checks the path helpers in two styles, Windows and POSIX. The helpers resolve client paths
 * beneath a session directory, normalise paths, add extended prefixes, split a path into directory
 * and name, and split, prepare and append path lists. Most tests are tables of input and exact
 * expected output, run in a loop that prints the failing input. A last test splits a search path
 * at the host's own list separator, so its cases are built from that separator at run time.
 */
#include "util/PathStyle.h"

#include <gtest/gtest.h>

namespace korvid::util {
namespace {

// Short aliases that keep the rows of the case tables narrow.
constexpr PathStyle W = PathStyle::Windows;
constexpr PathStyle P = PathStyle::Posix;

// One table row: an input and the exact string the helper must return.
struct TResolveCase {
  const char* input;
  const char* expected;
};

// In Windows style a relative path, a rooted path without a drive ("/tmp/x") and a UNC path all
// land beneath the session directory, with slashes turned into backslashes. A drive path stands as
// it is. ".." climbs within the result but never above a drive root. From D:\k\scratch-dir\alice\,
// three levels up reach D:\, giving D:\other\x, while "C:\..\..\x" stops at C:\. An empty input
// stays empty.
TEST(PathResolveTest, ClientPathsLandInTheSessionDirectoryWindowsStyle) {
  const std::string session = "D:\\k\\scratch-dir\\alice\\";
  const TResolveCase cases[] = {
      {"proj/bin/app.exe", "D:\\k\\scratch-dir\\alice\\proj\\bin\\app.exe"},
      {"/tmp/x", "D:\\k\\scratch-dir\\alice\\tmp\\x"},
      {"\\\\srv\\share\\x", "D:\\k\\scratch-dir\\alice\\srv\\share\\x"},
      {"C:/data/y", "C:\\data\\y"},
      {"proj/./a//b/../c", "D:\\k\\scratch-dir\\alice\\proj\\a\\c"},
      {"../../../other/x", "D:\\other\\x"},
      {"C:\\..\\..\\x", "C:\\x"},
      {"", ""},
  };
  for (const auto& c : cases) {
    // Streaming the input names the failing row, since one loop checks every case.
    EXPECT_EQ(ResolveClientPath(session, c.input, W), c.expected) << c.input;
  }
}

// In POSIX style, backslashes become slashes, runs of slashes collapse and a trailing slash is
// kept. ".." is clamped at "/", so six levels up from a four-level session directory still gives
// "/x", and "/.." gives "/".
TEST(PathResolveTest, ClientPathsLandInTheSessionDirectoryPosixStyle) {
  const std::string session = "/k/scratch-dir/alice/";
  const TResolveCase cases[] = {
      {"proj/bin/app", "/k/scratch-dir/alice/proj/bin/app"},
      {"proj\\bin\\app", "/k/scratch-dir/alice/proj/bin/app"},
      // An absolute path is the POSIX "drive path": it stands as it is.
      {"/tmp/x", "/tmp/x"},
      {"//tmp///x/", "/tmp/x/"},
      {"proj/./a//b/../c", "/k/scratch-dir/alice/proj/a/c"},
      {"../../../other/x", "/other/x"},
      {"../../../../../../x", "/x"},
      {"/..", "/"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveClientPath(session, c.input, P), c.expected) << c.input;
  }
}

// ResolveClientDir always ends the result with a separator, and an empty dir gives the session
// directory itself. ResolveClientFilePath returns empty for an empty name. A drive path given as
// the name stands alone, but a drive path given as the dir is only joined as text.
TEST(PathResolveTest, DirectoriesAndFileJoinsInBothStyles) {
  const std::string ws = "D:\\k\\scratch-dir\\alice\\";
  EXPECT_EQ(ResolveClientDir(ws, "", W), ws);
  EXPECT_EQ(ResolveClientDir(ws, "proj", W), ws + "proj\\");
  EXPECT_EQ(ResolveClientFilePath(ws, "proj/assets", "a.png", W), ws + "proj\\assets\\a.png");
  EXPECT_EQ(ResolveClientFilePath(ws, "proj/assets", "", W), "");
  EXPECT_EQ(ResolveClientFilePath(ws, "", "C:/x/y", W), "C:\\x\\y");
  // Dir is joined textually beneath the session directory, even a drive path.
  EXPECT_EQ(ResolveClientFilePath(ws, "C:\\x", "n", W), ws + "C:\\x\\n");

  const std::string ps = "/k/scratch-dir/alice/";
  EXPECT_EQ(ResolveClientDir(ps, "", P), ps);
  EXPECT_EQ(ResolveClientDir(ps, "proj", P), ps + "proj/");
  EXPECT_EQ(ResolveClientFilePath(ps, "proj\\assets", "a.png", P), ps + "proj/assets/a.png");
  EXPECT_EQ(ResolveClientFilePath(ps, "proj", "", P), "");
  // A relative name with an empty dir is placed directly beneath the session directory.
  EXPECT_EQ(ResolveClientFilePath(ps, "", "lib/x.so", P), ps + "lib/x.so");
}

// IsInsideDirectory normalises the candidate first, so ".." that escapes fails while "a/../b"
// passes. The directory itself without its trailing separator counts as inside. A match must end
// at a separator, so alice2 is not inside alice. Letters are compared case-sensitively even in
// Windows style ("d:\K" fails).
TEST(PathResolveTest, InsideDirectoryTestNormalisesAndIsCaseSensitive) {
  const std::string ws = "D:\\k\\scratch-dir\\alice\\";
  EXPECT_TRUE(IsInsideDirectory(ws + "proj\\x", ws, W));
  EXPECT_TRUE(IsInsideDirectory("D:\\k\\scratch-dir\\alice", ws, W));
  EXPECT_FALSE(IsInsideDirectory("C:\\data\\y", ws, W));
  EXPECT_FALSE(IsInsideDirectory("d:\\K\\scratch-dir\\alice\\x", ws, W));
  EXPECT_FALSE(IsInsideDirectory(ws + "..\\..\\..\\other\\x", ws, W));
  EXPECT_FALSE(IsInsideDirectory("D:\\k\\scratch-dir\\alice2\\x", ws, W));

  const std::string ps = "/k/scratch-dir/alice/";
  EXPECT_TRUE(IsInsideDirectory(ps + "proj/x", ps, P));
  EXPECT_TRUE(IsInsideDirectory("/k/scratch-dir/alice", ps, P));
  EXPECT_TRUE(IsInsideDirectory(ps + "a/../b", ps, P));
  EXPECT_FALSE(IsInsideDirectory(ps + "../../../other/x", ps, P));
  EXPECT_FALSE(IsInsideDirectory(ps + "proj/../../bob/x", ps, P));
  EXPECT_FALSE(IsInsideDirectory("/K/scratch-dir/alice/x", ps, P));
  EXPECT_FALSE(IsInsideDirectory("/k/scratch-dir/alice2/x", ps, P));
}

TEST(PathNormalizeTest, WindowsFullPathRule) {
  const TResolveCase cases[] = {
      {"C:\\a\\.\\b\\..\\c", "C:\\a\\c"},
      {"C:/a//b/", "C:\\a\\b\\"},
      {"C:\\a\\b\\.", "C:\\a\\b"},
      {"C:\\a\\b\\..", "C:\\a"},
      {"C:\\..", "C:\\"},
      {"C:\\a\\name.", "C:\\a\\name"},
      {"C:\\a\\name  ", "C:\\a\\name"},
      {"\\\\srv\\share\\a\\..\\..\\b", "\\\\srv\\share\\b"},
      {"\\\\?\\C:\\a\\..\\b", "\\\\?\\C:\\a\\..\\b"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizePath(c.input, W), c.expected) << c.input;
}

// A drive path gets "\\?\" and a UNC path gets "\\?\UNC\" in place of its leading "\\". Slashes
// are converted first, because the extended form takes "/" literally. Already-extended and empty
// inputs come back unchanged, and POSIX style never changes a path.
TEST(PathExtendedTest, PrefixesInWindowsStyleUnchangedInPosixStyle) {
  const TResolveCase cases[] = {
      {"C:\\a\\b", "\\\\?\\C:\\a\\b"},
      {"C:\\a/b/", "\\\\?\\C:\\a\\b\\"},  // "/" is no separator in the extended form
      {"\\\\srv\\share/x", "\\\\?\\UNC\\srv\\share\\x"},
      {"\\\\srv\\share\\x", "\\\\?\\UNC\\srv\\share\\x"},
      {"\\\\?\\C:\\a", "\\\\?\\C:\\a"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtendedPath(c.input, W), c.expected) << c.input;
  EXPECT_EQ(ExtendedPath("/a/b", P), "/a/b");
}

// DirectoryPart keeps its trailing separator and is empty when there is no separator; FileNamePart
// is the rest of the path.
TEST(PathPartsTest, DirectoryAndNameParts) {
  EXPECT_EQ(DirectoryPart("D:\\s\\a.txt", W), "D:\\s\\");
  EXPECT_EQ(FileNamePart("D:\\s\\a.txt", W), "a.txt");
  EXPECT_EQ(DirectoryPart("/s/a.txt", P), "/s/");
  EXPECT_EQ(FileNamePart("/s/a.txt", P), "a.txt");
  EXPECT_EQ(DirectoryPart("a.txt", P), "");
  EXPECT_EQ(IncludeTrailingSeparator("/s", P), "/s/");
  EXPECT_EQ(ExcludeTrailingSeparator("D:\\s\\", W), "D:\\s");
}

// Items are split at ";" and at CR or LF, and empty items vanish. A ";" inside double or single
// quotes does not split, and the quotes stay in the item. An empty list gives no items at all.
TEST(PathListTest, SplitterHonoursQuotesLineBreaksAndEmptyItems) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitPathList("a;b"), (V{"a", "b"}));
  EXPECT_EQ(SplitPathList("a;;b;"), (V{"a", "b"}));
  EXPECT_EQ(SplitPathList("\r\na\nb\r\n;c"), (V{"a", "b", "c"}));
  EXPECT_EQ(SplitPathList("\"x;y\";'p;q'"), (V{"\"x;y\"", "'p;q'"}));
  EXPECT_EQ(SplitPathList(""), V{});
}

// PreparePathList turns ":" between POSIX-looking paths into a list break and converts separators
// to the style. It replaces "$(KORVID)" with the given directory without doubling the separator,
// and leaves "$(korvid)" alone because the match is case-sensitive. A drive colon splits too
// ("C:/a" gives "C" and "\a"). The marker text in the last case comes out as a colon that does not
// split its item.
TEST(PathListTest, PreparedListsInBothStyles) {
  const std::string win = "C:\\Program Files\\K\\";
  auto splitW = [&](const std::string& s) { return SplitPathList(PreparePathList(s, win, W)); };
  using V = std::vector<std::string>;
  EXPECT_EQ(splitW("C:\\a;C:\\b"), (V{"C:\\a", "C:\\b"}));
  EXPECT_EQ(splitW("/usr/lib:/opt/lib"), (V{"\\usr\\lib", "\\opt\\lib"}));
  EXPECT_EQ(splitW("$(KORVID)\\lib;;rel"), (V{"C:\\Program Files\\K\\lib", "rel"}));
  EXPECT_EQ(splitW("C:/a"), (V{"C", "\\a"}));
  EXPECT_EQ(splitW("x__x@x_drive_x@x__\\y"), (V{"x:\\y"}));

  auto splitP = [](const std::string& s) {
    return SplitPathList(PreparePathList(s, "/opt/korvid/", P));
  };
  EXPECT_EQ(splitP("/usr/lib:/opt/lib"), (V{"/usr/lib", "/opt/lib"}));
  EXPECT_EQ(splitP("$(KORVID)/lib;;rel\\x"), (V{"/opt/korvid/lib", "rel/x"}));
  EXPECT_EQ(splitP("C:\\a"), (V{"C", "/a"}));
  EXPECT_EQ(splitP("$(korvid)/x"), (V{"$(korvid)/x"}));
}

// AppendPath puts one ";" between the parts, skips an empty side and does not add a second ";"
// after a trailing one.
TEST(PathListTest, AppendPath) {
  EXPECT_EQ(AppendPath("", "a"), "a");
  EXPECT_EQ(AppendPath("a", ""), "a");
  EXPECT_EQ(AppendPath("a", "b"), "a;b");
  EXPECT_EQ(AppendPath("a;", "b"), "a;b");
}

// JoinPath inserts exactly one separator: none is added after "/" or "C:\" or a dir that already
// ends in one. An empty dir yields the name alone, and separators inside the name are kept.
TEST(PathPartsTest, JoinPutsOneSeparatorBetween) {
  const struct {
    const char* Dir;
    const char* Name;
    PathStyle Style;
    const char* Expected;
  } cases[] = {
      {"/x", "b", P, "/x/b"},
      {"/x/", "b", P, "/x/b"},
      {"/", "b", P, "/b"},
      {"", "b", P, "b"},
      {"rel/dir", "b/c", P, "rel/dir/b/c"},
      {"C:\\k", "b", W, "C:\\k\\b"},
      {"C:\\", "b", W, "C:\\b"},
      {"", "b", W, "b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JoinPath(c.Dir, c.Name, c.Style), c.Expected) << c.Dir << " + " << c.Name;
  }
}

// Unlike SplitPathList, SplitSearchPath keeps empty items, including those at either end, and an
// empty value gives one empty item.
TEST(PathListTest, SearchPathSplitsAtTheHostSeparatorKeepingEmptyItems) {
  // The cases are built from the host's own separator so the same table holds on every host.
  const std::string s(1, platform::PathListSeparator());
  const struct {
    std::string Value;
    std::vector<std::string> Expected;
  } cases[] = {
      {"/usr/bin", {"/usr/bin"}},
      {"/a" + s + "/b" + s + "/c", {"/a", "/b", "/c"}},
      {"/a" + s + s + "/b", {"/a", "", "/b"}},
      {s + "/a" + s, {"", "/a", ""}},
      {"", {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitSearchPath(c.Value), c.Expected) << c.Value;
}

}  // namespace
}  // namespace korvid::util
