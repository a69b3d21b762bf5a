// Where korvidctl finds its server (host texts, profile files), which paths a
// deployment leaves out, and what a clean with a keep list removes.
#include <gtest/gtest.h>

#include "client/Clean.h"
#include "client/Sync.h"
#include "client/Target.h"

namespace korvid::client {
namespace {

TEST(HostPortTest, FormsAndRefusals) {
  struct TCase {
    std::string Text;
    std::string Host;
    int Port;  // 0: none given
  };
  const TCase good[] = {
      {"example.org", "example.org", 0},
      {"example.org:4000", "example.org", 4000},
      {"10.0.0.5:64211", "10.0.0.5", 64211},
      {"[::1]", "::1", 0},
      {"[fe80::1%eth0]:9", "fe80::1%eth0", 9},
      {"::1", "::1", 0},
      {"fd00::5", "fd00::5", 0},
  };
  for (const TCase& c : good) {
    THostPort hp = ParseHostPort(c.Text);
    EXPECT_EQ(hp.Host, c.Host) << c.Text;
    EXPECT_EQ(hp.Port.value_or(0), c.Port) << c.Text;
  }
  for (const std::string& bad :
       std::vector<std::string>{"", ":80", "[::1", "[::1]80", "[::1]:", "[]:80", "h:0", "h:65536",
                                "h:-1", "h:+80", "h:8 0", "h:123456", std::string("h\0x", 3)}) {
    EXPECT_THROW(ParseHostPort(bad), ETargetError) << bad;
  }
  EXPECT_EQ(FormatHostPort("::1", 80), "[::1]:80");
  EXPECT_EQ(FormatHostPort("host", 80), "host:80");
}

TEST(ProfileTest, SectionsKeysAndErrorsNamingTheLine) {
  TProfiles p = ParseProfiles(
      "# comment\n; also\n[lab]\n  host = 10.0.0.5 \r\nport=64211\n\n[ home ]\nname = a b\n",
      "cfg");
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p["lab"]["host"], "10.0.0.5");
  EXPECT_EQ(p["lab"]["port"], "64211");
  EXPECT_EQ(p["home"]["name"], "a b");

  struct TCase {
    std::string Text;
    std::string Message;
  };
  const TCase bad[] = {
      {"host = x\n", "cfg:1: setting before the first [SECTION]"},
      {"[a]\nhost x\n", "cfg:2: KEY = VALUE expected"},
      {"[a]\ncolour = red\n", "cfg:2: unknown key 'colour'"},
      {"[a]\nhost = x\nhost = y\n", "cfg:3: 'host' given twice"},
      {"[a]\n[a]\n", "cfg:2: section [a] given twice"},
      {"[a\n", "cfg:1: a section is written [NAME]"},
      {std::string("[a]\nname = x\0y\n", 14), "cfg:2: NUL byte"},
  };
  for (const TCase& c : bad) {
    try {
      ParseProfiles(c.Text, "cfg");
      ADD_FAILURE() << "accepted: " << c.Text;
    } catch (const ETargetError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.Message, 0), 0u) << e.what();
    }
  }
  EXPECT_EQ(ProfilePath("~/pw", "/etc/k/config", "/home/u"), "/home/u/pw");
  EXPECT_EQ(ProfilePath("pw", "/etc/k/config", "/home/u"), "/etc/k/pw");
  EXPECT_EQ(ProfilePath("/abs/pw", "/etc/k/config", "/home/u"), "/abs/pw");
}

TEST(ExcludeTest, PatternsOnNamesPathsAndDirectories) {
  TExcludeList list;
  list.AddLines("# objects\n*.o\r\nbuild/\n\n/docs/draft?.txt\nsrc/**/gen_*\n[!a-m]*.tmp\n");
  struct TCase {
    std::string Path;
    bool IsDir;
    bool Excluded;
  };
  const TCase cases[] = {
      {"main.o", false, true},
      {"deep/er/x.o", false, true},
      {"main.cpp", false, false},
      {"x.o.keep", false, false},
      {"build", true, true},
      {"build", false, false},
      {"sub/build", true, true},
      {"docs/draft1.txt", false, true},
      {"docs/draft12.txt", false, false},
      {"x/docs/draft1.txt", false, false},
      {"src/a/b/gen_x", false, true},
      {"src/gen_x", false, false},
      {"z.tmp", false, true},
      {"b.tmp", false, false},
      {"*.o", false, true},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(list.Excludes(c.Path, c.IsDir), c.Excluded) << c.Path;
  }
  EXPECT_TRUE(list.ExcludesWithParents("build/cache/x", false));
  EXPECT_FALSE(list.ExcludesWithParents("builder/x", false));
  EXPECT_THROW(list.Add(""), std::invalid_argument);
  EXPECT_THROW(list.Add("/"), std::invalid_argument);
  // "*" does not cross a separator, "**" does; an escaped star is a star.
  EXPECT_FALSE(GlobMatch("a*c", "ab/c"));
  EXPECT_TRUE(GlobMatch("a**c", "ab/c"));
  EXPECT_TRUE(GlobMatch("a\\*", "a*"));
  EXPECT_FALSE(GlobMatch("a\\*", "ab"));
}

TEST(CleanPlanTest, KeptFilesDirectoriesAndLinesMatchingNothing) {
  std::vector<TRemoteTreeEntry> tree = {
      {"a.txt", false, 1, {}},    {"lib", true, 0, {}},
      {"old", true, 0, {}},       {"lib/k.so", false, 1, {}},
      {"lib/x.so", false, 1, {}}, {"old/o.txt", false, 1, {}},
      {"keepdir", true, 0, {}},   {"keepdir/in.txt", false, 1, {}},
  };
  TCleanPlan plan = PlanClean(
      "proj/", ParseKeepList("\xEF\xBB\xBFproj/a.txt\r\nproj\\lib\\k.so\rkeepdir\nlib/\nnope\n"),
      tree);
  EXPECT_EQ(plan.Remove, (std::vector<std::string>{"lib/x.so", "old/o.txt", "old/"}));
  EXPECT_EQ(plan.Unmatched, (std::vector<std::string>{"lib/", "nope"}));
  // Nothing kept: the directory goes as well.
  EXPECT_EQ(PlanClean("proj", {}, {{"f", false, 1, {}}}).Remove,
            (std::vector<std::string>{"f", "."}));
  EXPECT_EQ(CleanedPath("/s/proj/", "/s/proj/old", ""), "old/");
  EXPECT_EQ(CleanedPath("/s/proj/", "/s/proj/old", "o.txt"), "old/o.txt");
  EXPECT_EQ(CleanedPath("/s/proj/", "/s/proj/", ""), ".");
}

}  // namespace
}  // namespace korvid::client
