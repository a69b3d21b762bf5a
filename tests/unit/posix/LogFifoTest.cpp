#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "platform/Time.h"
#include "support/ChildProcess.h"
#include "support/TestFiles.h"
#include "util/Log.h"

namespace korvid::util {
namespace {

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
