#include <gtest/gtest.h>

#include <string>

#include "helpers/KvChildReport.h"
#include "platform/Pipe.h"

namespace korvid::platform {
namespace {

TEST(PipeHandles, AvailableCountAndWaitFollowTheWriter) {
  TPipeEnds p = CreatePipe();
  EXPECT_EQ(BytesAvailable(p.Read), 0);
  EXPECT_FALSE(WaitReadable(p.Read, 2));
  WriteHandle(p.Write, "hello", 5);
  EXPECT_TRUE(WaitReadable(p.Read, 2));
  EXPECT_EQ(BytesAvailable(p.Read), 5);
  char buf[8];
  EXPECT_EQ(ReadHandle(p.Read, buf, 8), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  CloseHandle(p.Write);
  EXPECT_EQ(p.Write, kNoHandle);
  EXPECT_TRUE(WaitReadable(p.Read, 2));  // hung up counts as readable
  EXPECT_EQ(ReadHandle(p.Read, buf, 8), 0);
  CloseHandle(p.Read);
  CloseHandle(p.Read);  // closing twice is harmless
  EXPECT_EQ(BytesAvailable(kNoHandle), -1);
}

TEST(PipeHandles, FifoOpensForWriteOnlyWithAReader) {
  test::TTempDir dir;
  EOSErrorKind why = EOSErrorKind::Other;
  EXPECT_EQ(OpenFifoForWrite(dir.File("absent"), &why), kNoHandle);
  EXPECT_EQ(why, EOSErrorKind::NotFound);
}

}  // namespace
}  // namespace korvid::platform
