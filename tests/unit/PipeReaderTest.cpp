/*
 * Checks how TPipe turns a child's output into lines. Bytes go into the write end and are read
 * through PartialRead. GetList decodes whatever has arrived since the previous call into lines and
 * replaces the caller's list with them. A limit set with SetLimit caps what is kept: the rest is
 * only counted in Dropped and shows up as one trailing marker line from DroppedOutputLine. Large
 * writes run on their own thread, because a write larger than the pipe's buffer blocks until the
 * reader drains it.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/Pipe.h"
#include "util/PipeUtil.h"

namespace korvid::util {
namespace {

using Lines = std::vector<std::string>;

// All bytes go out in one call; callers writing more than the pipe holds must do it from another
// thread.
void Put(TPipe& pipe, const std::string& bytes) {
  platform::WriteHandle(pipe.WriteEnd(), bytes.data(), static_cast<int64_t>(bytes.size()));
}

// CRLF, a lone LF and a lone CR each end a line, and a final break adds no empty line. A UTF-8
// byte order mark is dropped. Without a mark, text that is not valid UTF-8 is read as Windows-1252
// and converted, so 0xE9 becomes C3 A9. The UTF-16 little- and big-endian marks select UTF-16
// decoding, and a NUL ends the text.
TEST(PipeReader, OutputBecomesLines) {
  using namespace std::string_literals;
  struct {
    std::string Bytes;
    Lines Want;
  } cases[] = {
      {"", {}},
      {"a\r\nb", {"a", "b"}},
      {"a\n\nb\r", {"a", "", "b"}},
      {"a\r\n", {"a"}},
      {"a\n\rb", {"a", "", "b"}},  // LF then CR: two breaks
      {"\xEF\xBB\xBFx\ny", {"x", "y"}},
      {"caf\xE9\n", {"caf\xC3\xA9"}},  // no mark: Windows-1252
      {"\xC3\xA9t\xC3\xA9", {"\xC3\xA9t\xC3\xA9"}},
      {"\xFF\xFEh\0i\0\r\0\n\0z\0"s, {"hi", "z"}},
      {"\xFE\xFF\0h\0i"s, {"hi"}},
      {"a\nb\0c\nd"s, {"a", "b"}},  // NUL ends the text
  };
  for (const auto& c : cases) {
    TPipe pipe;
    Put(pipe, c.Bytes);
    // Seeding the list with "stale" shows that GetList replaces the list rather than appending to
    // it.
    Lines got = {"stale"};
    pipe.GetList(&got);
    EXPECT_EQ(got, c.Want) << testing::PrintToString(c.Bytes);
  }
}

// An unfinished last line is returned at once, and the next write starts a new line.
// GetList(nullptr) consumes the pending text without returning it.
TEST(PipeReader, EachListHoldsOnlyWhatArrivedSinceTheLast) {
  TPipe pipe;
  Put(pipe, "one\ntw");
  Lines got;
  pipe.GetList(&got);
  EXPECT_EQ(got, (Lines{"one", "tw"}));  // nothing is held back
  Put(pipe, "o\nthree\n");
  pipe.GetList(&got);
  EXPECT_EQ(got, (Lines{"o", "three"}));
  pipe.GetList(&got);
  EXPECT_TRUE(got.empty());
  Put(pipe, "dropped\n");
  pipe.GetList(nullptr);
  pipe.GetList(&got);
  EXPECT_TRUE(got.empty());
}

// The reader polls: each PartialRead takes what is there, and WaitReadable pauses briefly between
// reads. The 600000-round bound ends a hang as a failure. The data has no line break, so it comes
// back as one line, and no single read exceeds kChunk.
TEST(PipeReader, LargeOutputIsReadInBoundedChunksWithoutBlocking) {
  TPipe pipe;
  const size_t total = 100000;
  std::string data;
  for (size_t i = 0; i < total; ++i) data += static_cast<char>('a' + i % 26);
  std::thread writer([&] { Put(pipe, data); });
  // PartialRead never waits; keep calling until everything has arrived.
  for (int i = 0; i < 600000 && pipe.Accumulated() < total; ++i) {
    pipe.PartialRead();
    platform::WaitReadable(pipe.ReadEnd(), 2);
  }
  writer.join();
  EXPECT_EQ(pipe.Accumulated(), total);
  EXPECT_LE(pipe.LargestRead(), TPipe::kChunk);
  Lines got;
  pipe.GetList(&got);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], data);
}

// Rows are bytes, limit and expected lines. "ab\ncd\nef\n" with limit 4 keeps "ab\nc" and drops 5
// bytes. "a" plus two two-byte characters with limit 4 keeps 3 bytes, since the second character
// would be cut, and drops 3. Two three-byte characters with limit 5 keep one and drop 3. After
// each list the kept and dropped counts start again from zero.
TEST(PipeReader, LimitKeepsTheHeadAndCountsWhatWasDropped) {
  struct {
    std::string Bytes;
    size_t Limit;
    Lines Want;
  } cases[] = {
      {"ab\ncd\n", 6, {"ab", "cd"}},  // exactly at the limit: nothing dropped
      {"ab\ncd\nef\n", 4, {"ab", "c", DroppedOutputLine(5)}},
      // The UTF-8 character cut by the limit goes with the dropped bytes, so
      // the kept text stays UTF-8.
      {"a\xC3\xA9\xC3\xA9z", 4, {"a\xC3\xA9", DroppedOutputLine(3)}},
      {"\xE2\x82\xAC\xE2\x82\xAC", 5, {"\xE2\x82\xAC", DroppedOutputLine(3)}},
  };
  for (const auto& c : cases) {
    TPipe pipe;
    pipe.SetLimit(c.Limit);
    Put(pipe, c.Bytes);
    Lines got;
    pipe.GetList(&got);
    EXPECT_EQ(got, c.Want) << testing::PrintToString(c.Bytes);
    // The next list starts afresh.
    Put(pipe, "x");
    pipe.GetList(&got);
    EXPECT_EQ(got, (Lines{"x"}));
  }
}

// Past the limit the pipe still reads and discards, so the 1 MiB writer can finish. Exactly 1000
// bytes are kept and every other byte is counted as dropped; the loop ends once kept plus dropped
// reach the total.
TEST(PipeReader, LimitedPipeKeepsDrainingItsWriter) {
  TPipe pipe;
  pipe.SetLimit(1000);
  const size_t total = 1u << 20;  // far more than the pipe holds
  std::thread writer([&] { Put(pipe, std::string(total, 'q')); });
  for (int i = 0; i < 600000 && pipe.Accumulated() + pipe.Dropped() < total; ++i) {
    pipe.PartialRead();
    platform::WaitReadable(pipe.ReadEnd(), 2);
  }
  writer.join();
  EXPECT_EQ(pipe.Accumulated(), 1000u);
  EXPECT_EQ(pipe.Dropped(), total - 1000);
}

}  // namespace
}  // namespace korvid::util
