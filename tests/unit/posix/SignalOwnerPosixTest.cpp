// Ctrl-C, termination and hang-up signals have one handler that serves
// every use a program asks for, whichever it asks for first: counted
// interrupts stay counted when a progress line or a temporary file wants
// tidying on the way out, and a signal that ends the process still tidies.
// Each case runs in a child process of its own (the handlers are
// process-wide, and some cases end the process).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/Interrupt.h"
#include "platform/Signals.h"
#include "platform/Terminal.h"
#include "support/TestFiles.h"

namespace korvid::platform {
namespace {

TEST(SignalOwnerPosix, InterruptsStayCountedWhateverIsAskedForLater) {
  const struct {
    const char* Name;
    std::function<void()> Setup;
  } cases[] = {
      {"progress line after",
       [] {
         CatchInterrupt();
         SetProgressLineShown(true);
       }},
      {"progress line before",
       [] {
         SetProgressLineShown(true);
         CatchInterrupt();
       }},
      {"temporary file after",
       [] {
         CatchInterrupt();
         RemoveOnInterrupt("/nonexistent/t");
       }},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          c.Setup();
          ::raise(SIGINT);
          ::raise(SIGINT);
          const bool both = TakeInterrupt() && TakeInterrupt() && !TakeInterrupt();
          std::_Exit(both ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << c.Name;
  }
}

TEST(SignalOwnerPosix, EndingSignalsRemoveTheTemporaryFileAndEndTheProcess) {
  const test::TTempDir dir;
  const std::string temp = dir.File("download.part");
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    test::WriteFile(temp, "partial");
    EXPECT_EXIT(
        {
          RemoveOnInterrupt(temp);
          if (signal != SIGINT) CatchInterrupt();  // counts Ctrl-C only
          ::raise(signal);
          std::_Exit(0);
        },
        ::testing::KilledBySignal(signal), "")
        << signal;
    EXPECT_FALSE(std::filesystem::exists(temp)) << signal;
  }
}

TEST(SignalOwnerPosix, FirstStopSignalRequestsTheStopAndASecondEndsTheProcess) {
  EXPECT_EXIT(
      {
        CatchInterrupt();  // a client use in the same process changes nothing for TERM
        InstallStopHandler();
        ::raise(SIGTERM);
        if (!StopRequested()) std::_Exit(1);
        ::raise(SIGTERM);
        std::_Exit(2);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
}  // namespace korvid::platform
