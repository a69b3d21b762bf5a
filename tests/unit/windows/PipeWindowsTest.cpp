// Anonymous pipes and the named control pipe on Windows: writes that must
// not block, hang-ups, and both sides of a pipe in the pipe namespace.
#include <gtest/gtest.h>

#include <string>

#include "platform/Fifo.h"
#include "platform/Pipe.h"
#include "platform/Process.h"

namespace korvid::platform {
namespace {

// Fills an anonymous pipe with 1000-byte writes until WriteHandleSome returns 0, which marks a
// full pipe rather than an error; the cap of 1000 writes ends the loop if the pipe never fills.
TEST(WindowsPipe, WriteSomeStopsAtAFullPipeWithoutBlocking) {
  TPipeEnds p = CreatePipe();
  const std::string chunk(1000, 'x');
  int64_t written = 0;
  for (int i = 0; i < 1000; ++i) {
    int64_t n = WriteHandleSome(p.Write.Get(), chunk.data(), static_cast<int64_t>(chunk.size()));
    if (n == 0) break;
    written += n;
  }
  ASSERT_GT(written, 0);
  ASSERT_LT(written, 1000 * 1000) << "the pipe never filled up";
  // A full pipe is not writable even with a zero timeout, and every byte written waits at the read
  // end.
  EXPECT_FALSE(WaitWritable(p.Write.Get(), 0));
  EXPECT_EQ(BytesAvailable(p.Read.Get()), written);

  std::string buf(static_cast<size_t>(written), '\0');
  int64_t got = 0;
  while (got < written) got += ReadHandle(p.Read.Get(), buf.data() + got, written - got);
  EXPECT_EQ(WriteHandleSome(p.Write.Get(), "y", 1), 1) << "room again";
  WriteHandle(p.Write.Get(), "z", 1);  // and blocking writes still work
  // Two bytes: the "y" from the non-blocking write and the "z" from the blocking one.
  EXPECT_EQ(BytesAvailable(p.Read.Get()), 2);
  p.Read.Reset();
  p.Write.Reset();
}

TEST(WindowsPipe, ReaderSeesTheEndAndWriterTheBrokenPipe) {
  TPipeEnds p = CreatePipe();
  EXPECT_FALSE(WaitReadable(p.Read.Get(), 0));
  WriteHandle(p.Write.Get(), "ab", 2);
  // Closing the only write end leaves the two buffered bytes readable; after them the reader gets
  // end of file as a 0-byte read.
  p.Write.Reset();
  EXPECT_TRUE(WaitReadable(p.Read.Get(), 0));
  char buf[8];
  EXPECT_EQ(ReadHandle(p.Read.Get(), buf, sizeof buf), 2);
  // The list holds kNoHandle next to the real handle, and the wait still reports the hung-up
  // reader as readable.
  EXPECT_TRUE(WaitAnyReadable({kNoHandle, p.Read.Get()}, 0)) << "a hang-up is readable";
  EXPECT_EQ(ReadHandle(p.Read.Get(), buf, sizeof buf), 0);

  TPipeEnds q = CreatePipe();
  // With the read end closed, a write throws EOSError instead of blocking, and WaitWritable
  // answers at once so that a caller goes on to the failing write.
  q.Read.Reset();
  try {
    WriteHandle(q.Write.Get(), "x", 1);
    ADD_FAILURE() << "write succeeded";
  } catch (const EOSError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Cannot write pipe: ", 0), 0u) << e.what();
  }
  EXPECT_TRUE(WaitWritable(q.Write.Get(), 0)) << "a write fails at once: no wait";
  q.Write.Reset();
}

TEST(WindowsPipe, ControlPipeInThePipeNamespace) {
  const std::string name = FifoPath("kvtest" + std::to_string(CurrentProcessId()));
  EXPECT_EQ(name.rfind("\\\\.\\pipe\\kvtest", 0), 0u);
  KOSErrorKind why = KOSErrorKind::Other;
  // Before CreateFifo, opening for write returns kNoHandle and reports NotFound through the
  // out-parameter.
  EXPECT_EQ(OpenFifoForWrite(name, &why), kNoHandle);
  EXPECT_EQ(why, KOSErrorKind::NotFound);

  CreateFifo(name);
  EXPECT_THROW(CreateFifo(name), EOSError) << "a second pipe of the same name";
  TNativeHandle reader = OpenFifoForRead(name);
  EXPECT_FALSE(WaitReadable(reader, 0)) << "no writer yet";
  TNativeHandle writer = OpenFifoForWrite(name);
  ASSERT_NE(writer, kNoHandle);
  // While one writer is connected, a second open for write gets kNoHandle.
  EXPECT_EQ(OpenFifoForWrite(name), kNoHandle) << "one writer at a time";
  WriteHandle(writer, "\x04\x03", 2);
  EXPECT_TRUE(WaitReadable(reader, 10000));
  EXPECT_EQ(BytesAvailable(reader), 2);
  char buf[4] = {};
  ASSERT_EQ(ReadHandle(reader, buf, sizeof buf), 2);
  EXPECT_EQ(std::string(buf, 2), "\x04\x03");
  CloseHandle(writer);
  // After the writer closes, nothing is left to read.
  EXPECT_EQ(BytesAvailable(reader), 0) << "the writer has gone";
  CloseHandle(reader);
}

}  // namespace
}  // namespace korvid::platform
