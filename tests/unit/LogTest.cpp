/*
 * Tests the logging utilities. LogQuote and LogSafe escape control bytes, invalid UTF-8, quotes
 * and backslashes but leave valid UTF-8 readable, and they cut long text on a sequence boundary
 * with a count of the bytes dropped. TLog is a process-wide log: it must be opened before Write
 * and closed before its file is read back. Each Write becomes one stamped line, and Reopen starts
 * a new file at the same path after the old one was renamed.
 */
#include "util/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/TestFiles.h"

namespace korvid::util {
namespace {

// In every case the output is the input in double quotes. Any byte that could end a line, start a
// terminal sequence or break UTF-8 becomes \xNN, and quote and backslash get a backslash.
// Well-formed printable UTF-8 passes unchanged.
TEST(LogTest, QuoteKeepsTextAndEscapesWhatCouldForgeALine) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"demo", "\"demo\""},
      {"", "\"\""},
      {std::string("a\0b", 3), "\"a\\x00b\""},
      {"x\ny\r", "\"x\\x0ay\\x0d\""},
      {"q\"\\", "\"q\\\"\\\\\""},
      {"\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},  // valid UTF-8 stays
      {"\xc3", "\"\\xc3\""},                           // truncated sequence
      {"\xc0\xaf", "\"\\xc0\\xaf\""},                  // overlong
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},         // surrogate
      {"\x1b[2J", "\"\\x1b[2J\""},
      {"\xc2\x9b"
       "2J\x7f",
       "\"\\xc2\\x9b2J\\x7f\""},     // C1 CSI and DEL
      {"\xc2\xa0", "\"\xc2\xa0\""},  // the first printable after C1
  };
  // The message prints the expected form, because the raw input may hold bytes that would disturb
  // the test output.
  for (const auto& c : cases) EXPECT_EQ(LogQuote(c.in), c.out) << c.out;
  // Cut after a length, never inside a UTF-8 sequence, with the rest counted.
  EXPECT_EQ(LogQuote("abcdef", 4), "\"abcd\"... (2 more bytes)");
  // A limit of 3 would split the last two-byte sequence, so the cut backs up to 2 bytes and
  // reports 2 more bytes, not 1.
  EXPECT_EQ(LogQuote("ab\xc3\xa9", 3), "\"ab\"... (2 more bytes)");
  // LogSafe escapes as LogQuote does, but it adds no surrounding quotes and leaves a quote
  // character as is.
  EXPECT_EQ(LogSafe("a\"\x1b]0;x\x07", 100), "a\"\\x1b]0;x\\x07");
}

// Whatever reaches the log from a client cannot act on the operator's
// terminal or fill the disk with one line: controls are escaped in every
// line, and a line is cut.
TEST(LogTest, EveryLineEscapesControlBytesAndIsCut) {
  test::TTempDir temp;
  const std::string path = (std::filesystem::path(temp.Path()) / "korvid.log").string();
  ASSERT_TRUE(TLog::Open(path));
  TLog::Write(
      "Message '\x1b]0;owned\x07\x1b[2J\xc2\x9b"
      "31m\xff' ended\tthere");
  // 70000 bytes is more than kMaxLogText, so this line must come back cut.
  TLog::Write(std::string(70000, 'y'));
  TLog::Close();
  const std::string log = test::ReadFile(path);
  // Exactly two newlines show that the escapes and the long text neither added lines nor split
  // them.
  ASSERT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log.substr(0, 300);
  const std::string first = log.substr(0, log.find('\n'));
  // Offset 25 skips the 24-character stamp and its space. The tab becomes a space, and the control
  // and invalid bytes become \xNN.
  EXPECT_EQ(first.substr(25), "Message '\\x1b]0;owned\\x07\\x1b[2J\\xc2\\x9b31m\\xff' ended there");
  const std::string second = log.substr(first.size() + 1);
  // The 64 bytes of slack cover the stamp and the "... (N more bytes)" tail.
  EXPECT_LE(second.size(), kMaxLogText + 64);
  EXPECT_NE(second.find("y... (" + std::to_string(70000 - kMaxLogText) + " more bytes)\n"),
            std::string::npos);
}

TEST(LogTest, TimestampIsIso8601Utc) {
  // The stamp is seconds since the epoch plus milliseconds, always with three digits. The last
  // case crosses a leap day.
  EXPECT_EQ(FormatUtcTimestamp(0, 0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(FormatUtcTimestamp(1797166060, 123), "2026-12-13T12:47:40.123Z");
  EXPECT_EQ(FormatUtcTimestamp(951782400, 999), "2000-02-29T00:00:00.999Z");
}

TEST(LogTest, FileGetsOneStampedLinePerWriteAndReopenFollowsRotation) {
  test::TTempDir temp;
  const std::filesystem::path dir = temp.Path();
  const std::string path = (dir / "korvid.log").string();
  ASSERT_TRUE(TLog::Open(path));
  // The embedded newline must become a space, so the forged stamp cannot begin a line of its own.
  TLog::Write("first\nforged 1970-01-01T00:00:00.000Z line");
  // The rename acts as a rotation. Reopen must then create a new file at the original path rather
  // than keep writing to the renamed one.
  std::filesystem::rename(path, path + ".1");
  ASSERT_TRUE(TLog::Reopen());
  TLog::Write("second");
  TLog::Close();
  const std::string rotated = test::ReadFile(path + ".1"), fresh = test::ReadFile(path);
  EXPECT_EQ(std::count(rotated.begin(), rotated.end(), '\n'), 1);
  EXPECT_NE(rotated.find("Z first forged"), std::string::npos) << rotated;
  // 24 for the stamp, 1 for the space, 6 for "second" and 1 for the newline make 32 bytes, so the
  // reopened file started empty.
  EXPECT_EQ(fresh.size(), 24 + 1 + 6 + 1u) << fresh;
  EXPECT_EQ(fresh.substr(23), "Z second\n");
  std::string error;
  // Open fails when the directory is absent, and its error text names the path.
  EXPECT_FALSE(TLog::Open((dir / "missing" / "x.log").string(), &error));
  EXPECT_NE(error.find((std::filesystem::path("missing") / "x.log").string()), std::string::npos)
      << error;
}

}  // namespace
}  // namespace korvid::util
