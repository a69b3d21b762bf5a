// Pipe writes on POSIX: a vanished reader is EPIPE, never SIGPIPE.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/Pipe.h"

namespace korvid::platform {
namespace {

TEST(PipeHandles, WriteToVanishedReaderIsAnErrorNotASignal) {
  TPipeEnds p = CreatePipe();
  p.Read.Reset();
  try {
    WriteHandle(p.Write.Get(), "x", 1);
    ADD_FAILURE() << "write succeeded";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.SystemCode(), EPIPE);
  }
  p.Write.Reset();
}

}  // namespace
}  // namespace korvid::platform
