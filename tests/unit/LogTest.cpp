#include "util/Log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/Time.h"
#include "support/ChildProcess.h"
#include "support/TestFiles.h"

namespace korvid::util {
namespace {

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
  };
  for (const auto& c : cases) EXPECT_EQ(LogQuote(c.in), c.out) << c.out;
}

TEST(LogTest, TimestampIsIso8601Utc) {
  EXPECT_EQ(FormatUtcTimestamp(0, 0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(FormatUtcTimestamp(1797166060, 123), "2026-12-13T12:47:40.123Z");
  EXPECT_EQ(FormatUtcTimestamp(951782400, 999), "2000-02-29T00:00:00.999Z");
}

TEST(LogTest, FileGetsOneStampedLinePerWriteAndReopenFollowsRotation) {
  test::TTempDir temp;
  const std::filesystem::path dir = temp.Path();
  const std::string path = (dir / "korvid.log").string();
  ASSERT_TRUE(TLog::Open(path));
  TLog::Write("first\nforged 1970-01-01T00:00:00.000Z line");
  std::filesystem::rename(path, path + ".1");
  ASSERT_TRUE(TLog::Reopen());
  TLog::Write("second");
  TLog::Close();
  const std::string rotated = test::ReadFile(path + ".1"), fresh = test::ReadFile(path);
  EXPECT_EQ(std::count(rotated.begin(), rotated.end(), '\n'), 1);
  EXPECT_NE(rotated.find("Z first forged"), std::string::npos) << rotated;
  EXPECT_EQ(fresh.size(), 24 + 1 + 6 + 1u) << fresh;
  EXPECT_EQ(fresh.substr(23), "Z second\n");
  std::string error;
  EXPECT_FALSE(TLog::Open((dir / "missing" / "x.log").string(), &error));
  EXPECT_NE(error.find("missing/x.log"), std::string::npos) << error;
}

std::string NowStamp() {
  const platform::TUtcTime now = platform::NowUtc();
  return FormatUtcTimestamp(now.Sec, now.Nsec / 1000000);
}

// A line that waits for another thread's write is stamped when it is
// written, not when it was asked for: a writer holds the log (stuck on a full
// FIFO) while a second one waits; the clock moves on before the FIFO drains.
TEST(LogTest, WaitingLineIsStampedWhenWrittenSoLinesStayInStampOrder) {
  test::TTempDir temp;
  const std::string fifo = temp.File("log.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(TLog::Open(fifo));
  std::thread holder([] { TLog::Write(std::string(1 << 20, 'x')); });
  // Bytes in the FIFO: the holder writes, under the log's lock.
  pollfd filled{reader, POLLIN, 0};
  ASSERT_EQ(::poll(&filled, 1, -1), 1);
  std::atomic<pid_t> waiterTid{0};
  std::thread waiter([&] {
    waiterTid = ::gettid();
    TLog::Write("waited");
  });
  while (waiterTid == 0 || test::ProcessState(waiterTid) != 'S') std::this_thread::yield();
  const std::string asked = NowStamp();
  std::string freed;
  do freed = NowStamp();
  while (freed == asked);

  ::fcntl(reader, F_SETFL, 0);  // blocking reads from here on
  std::string text;
  char buf[65536];
  for (ssize_t n;
       std::count(text.begin(), text.end(), '\n') < 2 && (n = ::read(reader, buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<size_t>(n));
  holder.join();
  waiter.join();
  TLog::Close();
  ::close(reader);

  const size_t at = text.find(" waited\n");
  ASSERT_NE(at, std::string::npos) << text.size();
  const size_t start = text.rfind('\n', at) + 1;  // after the holder's line
  EXPECT_GE(text.substr(start, at - start), freed);
}

}  // namespace
}  // namespace korvid::util
