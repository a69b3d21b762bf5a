// Time-stamp pairs, sizes, argument quoting, progress lines and listing
// layouts as the command-line client uses them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "client/Format.h"
#include "client/RemoteListing.h"
#include "client/TimeStamp.h"

namespace korvid::client {
namespace {

TEST(TimeStampTest, LocalMillisecondsMapToDayAndTime) {
  struct TCase {
    int64_t LocalMs;
    TTimeStamp Stamp;
    const char* Text;
  };
  const TCase cases[] = {
      {0, {719163, 0}, "1970-01-01 00:00:00"},
      // 2000-01-01 00:00:01.5
      {946684801500, {730120, 1500}, "2000-01-01 00:00:01"},
      // 1899-12-30, the day the date-time count starts from
      {-2209161600000, {693594, 0}, "1899-12-30 00:00:00"},
      // one millisecond before 1970: the day before, last millisecond
      {-1, {719162, 86399999}, "1969-12-31 23:59:59"},
      // a leap day late in the day
      {951868799999, {730179, 86399999}, "2000-02-29 23:59:59"},
      // 0001-01-01 is day 1
      {-62135596800000, {1, 0}, "0001-01-01 00:00:00"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(TimeStampFromLocalMs(c.LocalMs), c.Stamp);
    EXPECT_EQ(LocalMsFromTimeStamp(c.Stamp), c.LocalMs);
    EXPECT_EQ(FormatTimeStamp(c.Stamp, true), c.Text);
  }
  EXPECT_EQ(FormatTimeStamp({730120, 1500}), "2000-01-01 00:00");
}

TEST(TimeStampTest, ValidityFollowsTheServersRule) {
  EXPECT_TRUE(IsValidTimeStamp({1, 0}));
  EXPECT_TRUE(IsValidTimeStamp({730120, 86399999}));
  EXPECT_FALSE(IsValidTimeStamp({0, 0}));
  EXPECT_FALSE(IsValidTimeStamp({730120, -1}));
  EXPECT_FALSE(IsValidTimeStamp({730120, 86400000}));
}

// A file stamped from a pair must read back as the same pair, in whatever
// zone the machine is, or sync would upload unchanged files again.
TEST(TimeStampTest, FileTimesRoundTripInTheMachinesZone) {
  // Mid-winter, mid-summer, a negative time and sub-millisecond parts.
  for (int64_t ns : {int64_t{1700000000123456789}, int64_t{1720000000999999999},
                     int64_t{-86400000000001}, int64_t{1000000}}) {
    TTimeStamp stamp = TimeStampFromFileTime(ns);
    EXPECT_TRUE(IsValidTimeStamp(stamp)) << ns;
    const int64_t back = FileTimeFromTimeStamp(stamp);
    // The sub-millisecond part is cut off, nothing else changes.
    EXPECT_EQ(back, ns - (((ns % 1000000) + 1000000) % 1000000)) << ns;
    EXPECT_EQ(TimeStampFromFileTime(back), stamp) << ns;
  }
}

TEST(FormatTest, HumanSizes) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0"},          {1023, "1023"},       {1024, "1.0K"},     {1536, "1.5K"},
      {10188, "9.9K"},   {10189, "10K"},       {1048063, "1023K"}, {1048064, "1.0M"},
      {10485760, "10M"}, {5368709120, "5.0G"}, {-1, "-1"},
  };
  for (auto [bytes, text] : cases) EXPECT_EQ(HumanSize(bytes), text) << bytes;
  EXPECT_EQ(HumanRate(2097152, 2.0), "1.0M/s");
  EXPECT_EQ(HumanRate(100, 0), "-");
}

// Splits a command line by the Windows rules, the way the server turns the
// program's argument text back into arguments.
std::vector<std::string> SplitWindowsCommandLine(const std::string& line) {
  std::vector<std::string> args;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i < line.size() && line[i] == '"') {
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg.push_back('"');
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg.push_back('"');
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(backslashes, '\\');
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
          arg.push_back(line[i]);
          ++i;
        }
      }
    }
    args.push_back(arg);
  }
  return args;
}

TEST(FormatTest, QuotedArgumentsSurviveTheWindowsSplit) {
  const std::vector<std::string> args = {"plain",
                                         "",
                                         "two words",
                                         "tab\there",
                                         "say \"hi\"",
                                         "C:\\dir\\",
                                         "C:\\dir with space\\",
                                         "a\\\\\"b",
                                         "\\\\server\\share",
                                         "-x=1",
                                         "trailing\\\\",
                                         "\"",
                                         "\\"};
  const std::string line = JoinArguments(args);
  EXPECT_EQ(SplitWindowsCommandLine(line), args) << line;
  EXPECT_EQ(QuoteArgument("plain"), "plain");
  EXPECT_EQ(QuoteArgument(""), "\"\"");
  EXPECT_EQ(QuoteArgument("a b\\"), "\"a b\\\\\"");
  EXPECT_EQ(JoinArguments({}), "");
}

TEST(FormatTest, ProgressLineFitsTheWidth) {
  TProgress p{5 << 20, 10 << 20, 3, 2000, 2.0};
  for (int width : {20, 40, 80, 200}) {
    std::string line = ProgressLine(p, width);
    EXPECT_LT(static_cast<int>(line.size()), width) << line;
    EXPECT_EQ(line.substr(0, 4), " 50%") << line;
  }
  EXPECT_NE(ProgressLine(p, 80).find("3/2000 files"), std::string::npos);
  EXPECT_NE(ProgressLine(p, 80).find("[###"), std::string::npos);
  // Nothing to send still reads as done, never as a division by zero.
  EXPECT_EQ(ProgressLine({0, 0, 0, 0, 0}, 80).substr(0, 4), "100%");
}

TEST(RemoteListingTest, ListFilesExLayout) {
  const TJson array = TJson::parse(R"([
      "/srv/scratch/alice/proj/",
      "app", 32, 739000, 3600000, 1000, "f",
      "sub", 16, 739001, 0, 0, "f",
      "huge.bin", 33, 739002, 5, 1.5e+16, "f"])");
  TRemoteListing listing = ParseListFilesEx(array);
  EXPECT_EQ(listing.Dir, "/srv/scratch/alice/proj/");
  ASSERT_EQ(listing.Entries.size(), 3u);
  EXPECT_EQ(listing.Entries[0].Name, "app");
  EXPECT_FALSE(listing.Entries[0].IsDir());
  EXPECT_EQ(listing.Entries[0].Size, 1000);
  EXPECT_EQ(listing.Entries[0].Stamp, (TTimeStamp{739000, 3600000}));
  EXPECT_TRUE(listing.Entries[1].IsDir());
  // Sizes are written from a double: large ones come in exponent form.
  EXPECT_EQ(listing.Entries[2].Size, 15000000000000000);
  EXPECT_EQ(listing.Entries[2].Attr, 33);

  EXPECT_TRUE(ParseListFilesEx(TJson::array()).Entries.empty());
  EXPECT_TRUE(ParseListFilesEx(nullptr).Entries.empty());
}

TEST(RemoteListingTest, ListFilesLayoutsWithAndWithoutStamps) {
  TRemoteListing two = ParseListFiles(TJson::parse(R"(["/d/", "a", 32, "b", 16])"), false);
  ASSERT_EQ(two.Entries.size(), 2u);
  EXPECT_EQ(two.Entries[1].Name, "b");
  EXPECT_TRUE(two.Entries[1].IsDir());
  TRemoteListing five =
      ParseListFiles(TJson::parse(R"(["/d/", "lib.so", 32, 739000, 5, 3])"), true);
  ASSERT_EQ(five.Entries.size(), 1u);
  EXPECT_EQ(five.Entries[0].Size, 3);
}

TEST(RemoteListingTest, MalformedArraysAreRefused) {
  const char* bad[] = {
      R"(["/d/", "a", 32, 1, 2, 3])",        // not a whole number of 6-element entries
      R"(["/d/", 7, 32, 1, 2, 3, "f"])",     // name is not text
      R"(["/d/", "a", "x", 1, 2, 3, "f"])",  // attributes are not a number
      R"({"dir": "/d/"})",                   // not an array
  };
  for (const char* text : bad) {
    EXPECT_THROW(ParseListFilesEx(TJson::parse(text)), std::invalid_argument) << text;
  }
  EXPECT_THROW(ParseEnvPairs(TJson::parse(R"(["A", "1", "B"])")), std::invalid_argument);
}

TEST(RemoteListingTest, EnvironmentPairsAndRemotePaths) {
  auto pairs = ParseEnvPairs(TJson::parse(R"(["A", "1", "PATHS", "x=y"])"));
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"PATHS", "x=y"}));

  EXPECT_EQ(RemoteChild("", "a/b"), "a/b");
  EXPECT_EQ(RemoteChild("proj", "a/b"), "proj/a/b");
  EXPECT_EQ(RemoteChild("proj/", "a"), "proj/a");
  EXPECT_EQ(RemoteChild("/abs", "a"), "/abs/a");
  EXPECT_EQ(RemoteChild("proj", ""), "proj");
}

}  // namespace
}  // namespace korvid::client
