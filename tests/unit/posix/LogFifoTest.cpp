#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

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
  // More lines than the FIFO holds: the holder ends up stuck in a write,
  // under the log's lock.
  constexpr int kLines = 200;
  std::atomic<pid_t> holderTid{0};
  std::thread holder([&] {
    holderTid = ::gettid();
    for (int i = 0; i < kLines; ++i) TLog::Write(std::string(2000, 'x'));
  });
  while (holderTid == 0 || test::ProcessState(holderTid) != 'S') std::this_thread::yield();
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
  for (ssize_t n; std::count(text.begin(), text.end(), '\n') < kLines + 1 &&
                  (n = ::read(reader, buf, sizeof buf)) > 0;)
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

// Each line goes out in one write, time stamp and text together, so that
// another writer on the same terminal (the console's answers) cannot land
// inside it. A packet-mode pipe on standard error keeps write boundaries.
TEST(LogTest, EachLineGoesOutInOneWrite) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_DIRECT | O_CLOEXEC), 0);
  const int savedErr = ::dup(2);
  ASSERT_GE(savedErr, 0);
  ::fflush(stderr);
  ASSERT_EQ(::dup2(fds[1], 2), 2);
  TLog::Close();  // standard error
  {
    TLogScope scope("127.0.0.1:5000");
    TLog::Write("Connection ended: Connection closed");
  }
  TLog::Write(std::string(2000, 'z'));
  ::fflush(stderr);
  ::dup2(savedErr, 2);
  ::close(savedErr);
  ::close(fds[1]);
  std::vector<std::string> packets;
  char buf[8192];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) packets.emplace_back(buf, size_t(n));
  ::close(fds[0]);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].substr(23), "Z 127.0.0.1:5000 Connection ended: Connection closed\n");
  EXPECT_EQ(packets[1].size(), 24 + 1 + 2000 + 1u);
}

}  // namespace
}  // namespace korvid::util
