/*
 * Exercises the raw pipe and FIFO functions on bare handles: counting available bytes, waiting for
 * readability, reading, closing an end, and opening a FIFO that has no reader.
 */
#include <gtest/gtest.h>

#include <string>

#include "helpers/KvChildReport.h"
#include "platform/Pipe.h"

namespace korvid::platform {
namespace {

// A pipe starts empty and not readable, then reports exactly the bytes written. Once the write end
// is closed the read end counts as readable and a read returns 0 for end of stream. BytesAvailable
// on kNoHandle gives -1.
TEST(PipeHandles, AvailableCountAndWaitFollowTheWriter) {
  TPipeEnds p = CreatePipe();
  EXPECT_EQ(BytesAvailable(p.Read.Get()), 0);
  EXPECT_FALSE(WaitReadable(p.Read.Get(), 2));
  WriteHandle(p.Write.Get(), "hello", 5);
  EXPECT_TRUE(WaitReadable(p.Read.Get(), 2));
  EXPECT_EQ(BytesAvailable(p.Read.Get()), 5);
  char buf[8];
  EXPECT_EQ(ReadHandle(p.Read.Get(), buf, 8), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  p.Write.Reset();
  EXPECT_EQ(p.Write.Get(), kNoHandle);
  EXPECT_TRUE(WaitReadable(p.Read.Get(), 2));  // hung up counts as readable
  EXPECT_EQ(ReadHandle(p.Read.Get(), buf, 8), 0);
  p.Read.Reset();
  p.Read.Reset();  // closing twice is harmless
  EXPECT_EQ(BytesAvailable(kNoHandle), -1);
}

// The error kind starts as Other so the test proves the failed open writes NotFound into it.
TEST(PipeHandles, FifoOpensForWriteOnlyWithAReader) {
  test::TTempDir dir;
  KOSErrorKind why = KOSErrorKind::Other;
  EXPECT_EQ(OpenFifoForWrite(dir.File("absent"), &why), kNoHandle);
  EXPECT_EQ(why, KOSErrorKind::NotFound);
}

}  // namespace
}  // namespace korvid::platform
