// Anonymous pipes and the named control pipe on Windows: writes that must
// not block, hang-ups, and both sides of a pipe in the pipe namespace.
#include <gtest/gtest.h>

#include <string>

#include "platform/Fifo.h"
#include "platform/Pipe.h"
#include "platform/Process.h"

namespace korvid::platform {
namespace {

TEST(WindowsPipe, WriteSomeStopsAtAFullPipeWithoutBlocking) {
  TPipeEnds p = CreatePipe();
  const std::string chunk(1000, 'x');
  int64_t written = 0;
  for (int i = 0; i < 1000; ++i) {
    int64_t n = WriteHandleSome(p.Write, chunk.data(), static_cast<int64_t>(chunk.size()));
    if (n == 0) break;
    written += n;
  }
  ASSERT_GT(written, 0);
  ASSERT_LT(written, 1000 * 1000) << "the pipe never filled up";
  EXPECT_FALSE(WaitWritable(p.Write, 0));
  EXPECT_EQ(BytesAvailable(p.Read), written);

  std::string buf(static_cast<size_t>(written), '\0');
  int64_t got = 0;
  while (got < written) got += ReadHandle(p.Read, buf.data() + got, written - got);
  EXPECT_EQ(WriteHandleSome(p.Write, "y", 1), 1) << "room again";
  WriteHandle(p.Write, "z", 1);  // and blocking writes still work
  EXPECT_EQ(BytesAvailable(p.Read), 2);
  CloseHandle(p.Read);
  CloseHandle(p.Write);
}

TEST(WindowsPipe, ReaderSeesTheEndAndWriterTheBrokenPipe) {
  TPipeEnds p = CreatePipe();
  EXPECT_FALSE(WaitReadable(p.Read, 0));
  WriteHandle(p.Write, "ab", 2);
  CloseHandle(p.Write);
  EXPECT_TRUE(WaitReadable(p.Read, 0));
  char buf[8];
  EXPECT_EQ(ReadHandle(p.Read, buf, sizeof buf), 2);
  EXPECT_TRUE(WaitAnyReadable({kNoHandle, p.Read}, 0)) << "a hang-up is readable";
  EXPECT_EQ(ReadHandle(p.Read, buf, sizeof buf), 0);

  TPipeEnds q = CreatePipe();
  CloseHandle(q.Read);
  try {
    WriteHandle(q.Write, "x", 1);
    ADD_FAILURE() << "write succeeded";
  } catch (const EOSError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Cannot write pipe: ", 0), 0u) << e.what();
  }
  EXPECT_TRUE(WaitWritable(q.Write, 0)) << "a write fails at once: no wait";
  CloseHandle(q.Write);
}

TEST(WindowsPipe, ControlPipeInThePipeNamespace) {
  const std::string name = FifoPath("kvtest" + std::to_string(CurrentProcessId()));
  EXPECT_EQ(name.rfind("\\\\.\\pipe\\kvtest", 0), 0u);
  EOSErrorKind why = EOSErrorKind::Other;
  EXPECT_EQ(OpenFifoForWrite(name, &why), kNoHandle);
  EXPECT_EQ(why, EOSErrorKind::NotFound);

  CreateFifo(name);
  EXPECT_THROW(CreateFifo(name), EOSError) << "a second pipe of the same name";
  TNativeHandle reader = OpenFifoForRead(name);
  EXPECT_FALSE(WaitReadable(reader, 0)) << "no writer yet";
  TNativeHandle writer = OpenFifoForWrite(name);
  ASSERT_NE(writer, kNoHandle);
  EXPECT_EQ(OpenFifoForWrite(name), kNoHandle) << "one writer at a time";
  WriteHandle(writer, "\x04\x03", 2);
  EXPECT_TRUE(WaitReadable(reader, 10000));
  EXPECT_EQ(BytesAvailable(reader), 2);
  char buf[4] = {};
  ASSERT_EQ(ReadHandle(reader, buf, sizeof buf), 2);
  EXPECT_EQ(std::string(buf, 2), "\x04\x03");
  CloseHandle(writer);
  EXPECT_EQ(BytesAvailable(reader), 0) << "the writer has gone";
  CloseHandle(reader);
}

}  // namespace
}  // namespace korvid::platform
