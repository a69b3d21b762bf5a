// Pipe writes on POSIX: a vanished reader is EPIPE, never SIGPIPE.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/Pipe.h"

namespace korvid::platform {
namespace {

TEST(PipeHandles, WriteToVanishedReaderIsAnErrorNotASignal) {
  TPipeEnds p = CreatePipe();
  CloseHandle(p.Read);
  try {
    WriteHandle(p.Write, "x", 1);
    ADD_FAILURE() << "write succeeded";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.SystemCode(), EPIPE);
  }
  CloseHandle(p.Write);
}

}  // namespace
}  // namespace korvid::platform
