// The debugger-kernel remote methods on session objects, with the scripted
// front end (helpers/fake_mi.cpp) as debugger: ids, the error convention,
// the kernel kinds, and stops that meet a waiting GDBGetReply.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>

#include "debug/GDBKernel.h"
#include "helpers/KvChildReport.h"
#include "methods/GDBKernels.h"
#include "methods/ServerExtensions.h"
#include "methods/ServerMethods.h"
#include "rpc/CurrentCall.h"
#include "support/ChildProcess.h"
#include "support/Recorded.h"
#include "support/ScopedEnv.h"
#include "support/SessionContext.h"
#include "util/Base64.h"

namespace korvid {
namespace {

using test::HelperPath;
using test::TScopedEnv;
using test::TTempDir;

class GDBMethodsTest : public ::testing::Test {
 protected:
  // One context for the suite: a call left running on a thread of its own
  // (RunAside) may end its session after the test.
  static test::TSessionContext& Context() {
    static auto* context = new test::TSessionContext();
    return *context;
  }
  static methods::TKernelRegistry& Kernels() { return Context().Kernels(); }

  void SetUp() override {
    // Every kernel of these tests runs fake_mi with this script, also the
    // fall-back front end "gdb", which PATH leads to a copy of fake_mi.
    std::filesystem::copy_file(HelperPath("fake_mi"),
                               bin_.File(std::string("gdb") + KORVID_EXE_SUFFIX));
    SetScript("write ~\"ready\"\\n(gdb) \\n\necho\nwrite (gdb) \\n\nhang\n");
  }
  void SetScript(const std::string& text) { std::ofstream(script_, std::ios::binary) << text; }

  // Starts a kernel on fake_mi; returns its id.
  int32_t Start(TServerMethods& session) {
    int32_t id = -1;
    int64_t entry = -1, caps = 0;
    EXPECT_TRUE(test::Recorded(session, &TServerMethods::GDBStart, HelperPath("fake_mi"), 0, 0, id,
                               entry, caps))
        << session.GetLastError(code_);
    EXPECT_EQ(entry, 0);
    EXPECT_EQ(caps, 0x83);
    return id;
  }

  TTempDir bin_;
  std::string script_ = bin_.File("script.txt");
  TScopedEnv scriptVar_{"FAKE_MI_SCRIPT", script_};
  TScopedEnv path_{"PATH", bin_.Path()};
  int32_t code_ = 0;
};

TEST_F(GDBMethodsTest, RelaysRequestsAndRepliesUntilStopped) {
  TServerMethods session{Context()};
  int32_t id = Start(session);
  std::string reply;
  EXPECT_TRUE(test::Recorded(session, &TServerMethods::GDBGetReply, id, reply));
  EXPECT_EQ(reply, "~\"ready\"\n");
  EXPECT_TRUE(test::Recorded(session, &TServerMethods::GDBSendRequest, id, "-gdb-version"));
  EXPECT_TRUE(test::Recorded(session, &TServerMethods::GDBGetReply, id, reply));
  EXPECT_EQ(reply, "-gdb-version\r\n");
  EXPECT_TRUE(test::Recorded(session, &TServerMethods::GDBLog, id, "text", true));
  EXPECT_TRUE(test::Recorded(session, &TServerMethods::GDBInterrupt, id, 1));
  EXPECT_TRUE(test::Recorded(session, &TServerMethods::GDBTerminate, id, -1));
  EXPECT_TRUE(test::Recorded(session, &TServerMethods::GDBStop, id));
  // Stopped and destroyed: the id is gone.
  EXPECT_FALSE(test::Recorded(session, &TServerMethods::GDBStop, id));
  EXPECT_EQ(session.GetLastError(code_), "Invalid GDB kernel id: " + std::to_string(id));
}

// Front ends cost memory: a session may run so many, the server so many in
// all; a start past either is refused before anything starts.
TEST_F(GDBMethodsTest, KernelsPerSessionAndInAllAreBounded) {
  test::TSessionContext context(
      test::MakeConfiguration({"-password=secret", "-sessionkernels=2", "-kernels=3"}));
  const std::string perSession =
      "Cannot start a debugger kernel: this session runs 2, the most one session may run "
      "(setting sessionkernels=2); stop one with GDBStop first";
  const std::string inAll =
      "Cannot start a debugger kernel: 3 are running, the most the server allows (setting "
      "kernels=3)";
  auto refused = [&](TServerMethods& session, const std::string& text) {
    int32_t id = -1;
    int64_t entry = -1, caps = 0;
    EXPECT_FALSE(test::Recorded(session, &TServerMethods::GDBStart, HelperPath("fake_mi"), 0, 0, id,
                                entry, caps));
    int32_t code = 0;
    EXPECT_EQ(session.GetLastError(code), text);
    EXPECT_EQ(code, 7);
  };
  auto first = std::make_unique<TServerMethods>(context);
  TServerMethods second{context};
  const int32_t a1 = Start(*first);
  Start(*first);
  refused(*first, perSession);
  Start(second);
  refused(second, inAll);
  refused(*first, inAll);
  // A stop frees a place.
  EXPECT_TRUE(first->GDBStop(a1));
  Start(*first);
  // The kernels of an ended session still run: they count in all only.
  first.reset();
  TServerMethods third{context};
  refused(third, inAll);
  refused(third, inAll);
}

// Relayed front ends (GDB.Start) are kernels like any other: they count
// toward both limits, beside the kernels of GDBStart, so that one session
// cannot start front ends without end nor take every place from the others.
TEST_F(GDBMethodsTest, RelayedFrontEndsCountTowardTheSameLimits) {
  test::TSessionContext context(
      test::MakeConfiguration({"-password=secret", "-sessionkernels=2", "-kernels=3"}));
  auto relay = [&](TServerMethods& session) {
    TServerExtensions extensions(session);
    int64_t caps = 0;
    return extensions.GDBStart("mi", nullptr, nullptr, caps);
  };
  auto refused = [&](TServerMethods& session, const std::string& text) {
    try {
      relay(session);
      ADD_FAILURE() << "a relayed front end started past the limit";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
    }
  };
  TServerMethods first{context};
  TServerMethods second{context};
  relay(first);
  Start(first);  // one of each kind: the session's limit is reached
  refused(first, "this session runs 2");
  relay(second);
  refused(second, "3 are running");
  int32_t id = -1;
  int64_t entry = -1, caps = 0;
  EXPECT_FALSE(test::Recorded(second, &TServerMethods::GDBStart, HelperPath("fake_mi"), 0, 0, id,
                              entry, caps));
}

TEST_F(GDBMethodsTest, IdsCountUpFromARandomStartAndFailedStartsTakeNone) {
  TServerMethods session{Context()};
  int32_t first = Start(session);
  EXPECT_GE(first, 0);
  EXPECT_LT(first, 10000 + 1000);  // random start below 10000, a few kernels of other tests
  int32_t id = 77;
  int64_t entry = 0, caps = 0;
  std::string missing = bin_.File("missing");
  EXPECT_FALSE(test::Recorded(session, &TServerMethods::GDBStart, missing, 0, 0, id, entry, caps));
  EXPECT_EQ(session.GetLastError(code_), "Could not find program, '" + missing + "'");
  EXPECT_EQ(code_, 7);
  int32_t second = Start(session);
  EXPECT_EQ(second, first + 1);
  EXPECT_TRUE(test::Recorded(session, &TServerMethods::GDBStop, first));
  EXPECT_TRUE(test::Recorded(session, &TServerMethods::GDBStop, second));
  EXPECT_EQ(Start(session), second + 1) << "ids are not reused";
}

TEST_F(GDBMethodsTest, KernelKindFollowsKernelTypeOnlyWithoutLauncherPath) {
  struct {
    std::string Launcher;
    int32_t KernelType;
    int64_t Capabilities;
  } cases[] = {
      {HelperPath("fake_mi"), 2, 0x83},  // a launcher path always means GDB
      {HelperPath("fake_mi"), 0xE, 0x83},
      {"", 0, 0x83},
      {"", 0xC, 0x83},  // bit 1 clear: GDB, whatever else is set
      {"", 2, 0x8083},
      {"", 2 | 4, 0x8083},
      {"", 2 | 8, 0x8083},
  };
  TServerMethods session{Context()};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Launcher + " " + std::to_string(c.KernelType));
    int32_t id = -1;
    int64_t entry = -1, caps = 0;
    ASSERT_TRUE(test::Recorded(session, &TServerMethods::GDBStart, c.Launcher, 123, c.KernelType,
                               id, entry, caps))
        << session.GetLastError(code_);
    EXPECT_EQ(caps, c.Capabilities);
    EXPECT_EQ(entry, 0);
    EXPECT_TRUE(test::Recorded(session, &TServerMethods::GDBStop, id));
  }
  // The fall-back front end is not on PATH: code 7 and the kernel's text.
  TScopedEnv path("PATH", "/nonexistent");
  int32_t id = -1;
  int64_t entry = 0, caps = 0;
  EXPECT_FALSE(test::Recorded(session, &TServerMethods::GDBStart, "", 0, 2, id, entry, caps));
  EXPECT_EQ(session.GetLastError(code_),
            std::string("Could not find program, 'gdb") + KORVID_EXE_SUFFIX + "'");
  EXPECT_EQ(code_, 7);
}

TEST_F(GDBMethodsTest, UnknownIdsLeaveTheCodeAndGDBGetLastErrorTouchesNothing) {
  TServerMethods session{Context()};
  int32_t id = -1;
  int64_t entry = 0, caps = 0;
  ASSERT_FALSE(test::Recorded(session, &TServerMethods::GDBStart, bin_.File("missing"), 0, 0, id,
                              entry, caps));  // code 7
  std::string reply = "stale";
  struct {
    const char* Name;
    std::function<bool()> Call;
  } calls[] = {
      {"GDBSendRequest",
       [&] {
         return test::Recorded(session, &TServerMethods::GDBSendRequest, 12345, "-gdb-version");
       }},
      {"GDBGetReply",
       [&] { return test::Recorded(session, &TServerMethods::GDBGetReply, 12345, reply); }},
      {"GDBStop", [&] { return test::Recorded(session, &TServerMethods::GDBStop, 12345); }},
      {"GDBInterrupt",
       [&] { return test::Recorded(session, &TServerMethods::GDBInterrupt, 12345, 1); }},
      {"GDBTerminate",
       [&] { return test::Recorded(session, &TServerMethods::GDBTerminate, 12345, 1); }},
      {"GDBLog",
       [&] { return test::Recorded(session, &TServerMethods::GDBLog, 12345, "x", true); }},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.Name);
    EXPECT_FALSE(c.Call());
    EXPECT_EQ(session.GetLastError(code_), "Invalid GDB kernel id: 12345");
    EXPECT_EQ(code_, 7) << "the previous code stays";
  }
  EXPECT_EQ(reply, "");

  // GDBGetLastError: unknown id gives the session's text; code 16; nothing changes.
  int32_t errorCode = 0;
  EXPECT_EQ(session.GDBGetLastError(54321, false, errorCode), "Invalid GDB kernel id: 12345");
  EXPECT_EQ(errorCode, 16);
  EXPECT_EQ(session.GetLastError(code_), "Invalid GDB kernel id: 12345");
  EXPECT_EQ(code_, 7);
  EXPECT_EQ(session.GetIOSLauncher("iphone", true), "");
}

TEST_F(GDBMethodsTest, FailedReplyKeepsItsReasonInTheKernel) {
  TServerMethods session{Context()}, other{Context()};
  int32_t id = Start(session);
  std::string reply;
  ASSERT_TRUE(test::Recorded(session, &TServerMethods::GDBGetReply, id, reply));
  test::Recorded(session, &TServerMethods::GDBStop,
                 12345);  // sets a session text to see that it stays
  auto waiting = std::async(std::launch::async, [&] {
    return test::Recorded(session, &TServerMethods::GDBGetReply, id, reply);
  });
  Kernels().StopAll();  // as the server's stop sequence does
  EXPECT_FALSE(waiting.get());
  int32_t errorCode = 0;
  EXPECT_EQ(session.GDBGetLastError(id, true, errorCode), "process exited");
  EXPECT_EQ(errorCode, 16);
  EXPECT_EQ(session.GDBGetLastError(id, false, errorCode), "");
  EXPECT_EQ(session.GetLastError(code_), "Invalid GDB kernel id: 12345");
  // Stopped kernels stay registered until GDBStop or the end.
  EXPECT_TRUE(test::Recorded(other, &TServerMethods::GDBSendRequest, id, "-gdb-exit"));
  EXPECT_TRUE(test::Recorded(other, &TServerMethods::GDBStop, id));
}

TEST_F(GDBMethodsTest, StopFromAnotherSessionEndsAWaitingReplyFirst) {
  SetScript("hang\n");
  TServerMethods first{Context()}, second{Context()};
  int32_t id = Start(first);
  auto waiting = std::async(std::launch::async, [&] {
    std::string reply;
    return test::Recorded(first, &TServerMethods::GDBGetReply, id, reply);
  });
  {
    std::string error;
    std::shared_ptr<TGDBKernel> kernel = Kernels().Find(id, error);
    ASSERT_TRUE(kernel);
    ASSERT_TRUE(test::WaitFor([&] { return kernel->ReplyBusy(); }));
  }
  EXPECT_TRUE(test::Recorded(second, &TServerMethods::GDBStop, id));
  // GDBStop returned only after the wait had ended.
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
  EXPECT_FALSE(test::Recorded(first, &TServerMethods::GDBSendRequest, id, "-gdb-exit"));
}

TEST_F(GDBMethodsTest, FreeAllGDBKernelsEndsEveryFrontEnd) {
  SetScript("hang\n");
  TServerMethods session{Context()};
  int32_t id = Start(session);
  int32_t errorCode = 0;
  ASSERT_EQ(session.GDBGetLastError(id, false, errorCode), "");
  Kernels().FreeAll();
  EXPECT_FALSE(test::Recorded(session, &TServerMethods::GDBSendRequest, id, "x"));
  EXPECT_EQ(session.GetLastError(code_), "Invalid GDB kernel id: " + std::to_string(id));
}

// Runs `fn` on a thread of its own that is left behind if it never returns,
// so that a hang fails the test instead of blocking it.
template <class F>
std::future<bool> RunAside(F fn) {
  std::packaged_task<bool()> task(std::move(fn));
  std::future<bool> done = task.get_future();
  std::thread(std::move(task)).detach();
  return done;
}

// Through the system's own process check: under wine a "/proc/N" path
// reaches the host's /proc, where the Windows pid may name another process.
bool ProcessGone(int64_t pid) {
  return test::WaitFor([&] { return !test::ProcessAlive(pid); });
}

TEST_F(GDBMethodsTest, StopEndsTheFrontEndUnderABlockedRequest) {
  // A front end that never reads its input, as GDB while the debuggee runs.
  SetScript("hang\n");
  auto first = std::make_shared<TServerMethods>(Context());
  TServerMethods second{Context()};
  int32_t id = Start(*first);
  std::string error;
  std::shared_ptr<TGDBKernel> kernel = Kernels().Find(id, error);
  ASSERT_TRUE(kernel);
  const int64_t pid = kernel->ProcessId();
  // Far more than the pipe takes: the request blocks.
  std::future<bool> sent =
      RunAside([first, id] { return first->GDBSendRequest(id, std::string(1 << 20, 'r')); });
  ASSERT_TRUE(test::WaitFor([&] { return kernel->RequestBusy(); }));
  EXPECT_TRUE(test::Recorded(second, &TServerMethods::GDBStop, id));
  // The front end is gone at once, the blocked call returned with the reason.
  EXPECT_TRUE(ProcessGone(pid));
  ASSERT_EQ(sent.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(sent.get());
  EXPECT_EQ(kernel->GetLastError(false), "process exited");
  EXPECT_TRUE(kernel->Ended());
  // A call that still holds the object fails without touching closed handles.
  std::string reply;
  EXPECT_FALSE(kernel->GetReply(reply));
  EXPECT_FALSE(kernel->SendRequest("-gdb-exit"));
  EXPECT_FALSE(test::Recorded(second, &TServerMethods::GDBStop, id));
}

TEST_F(GDBMethodsTest, WaitingRepliesEndWhenTheirCallerHasGone) {
  SetScript("hang\n");
  auto session = std::make_shared<TServerMethods>(Context());
  int32_t id = Start(*session);
  std::string error;
  std::shared_ptr<TGDBKernel> kernel = Kernels().Find(id, error);
  ASSERT_TRUE(kernel);
  // Two callers: one reading, one queued behind it. Each asks its own
  // connection whether it is still there.
  auto gone = std::make_shared<std::atomic<bool>>(false);
  auto wait = [session, id, gone] {
    rpc::TCurrentCall call([gone] { return gone->load(); });
    std::string reply;
    return session->GDBGetReply(id, reply);
  };
  std::future<bool> reading = RunAside(wait);
  std::future<bool> queued = RunAside(wait);
  ASSERT_TRUE(test::WaitFor([&] { return kernel->ReplyBusy(); }));
  *gone = true;
  ASSERT_EQ(reading.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ASSERT_EQ(queued.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(reading.get());
  EXPECT_FALSE(queued.get());
  EXPECT_EQ(kernel->GetLastError(true), "connection closed");
  // The kernel itself goes on: a caller that is still there may wait again.
  EXPECT_FALSE(kernel->Ended());
  EXPECT_FALSE(kernel->ReplyBusy());
  EXPECT_TRUE(session->GDBStop(id));
}

// A front end that reads none of its input (GDB writing output that nobody
// reads) blocks a large write, of the classic requests and of the relay
// alike. When the writer's connection goes, the write ends, so that its
// session can end and take the kernel along; else the front end and its
// debuggee would outlive a client that vanished.
TEST_F(GDBMethodsTest, BlockedWritesEndWhenTheirCallerHasGone) {
  SetScript("hang\n");
  const std::string big(1 << 20, 'r');
  auto session = std::make_shared<TServerMethods>(Context());
  struct TCase {
    const char* Name;
    std::function<int32_t()> Start;
    std::function<bool(int32_t)> Write;
  } cases[] = {
      {"GDBSendRequest", [&] { return Start(*session); },
       [session, big](int32_t id) { return session->GDBSendRequest(id, big); }},
      {"GDB.Write",
       [&] {
         int64_t caps = 0;
         return TServerExtensions(*session).GDBStart("mi", nullptr, nullptr, caps);
       },
       [session, big](int32_t id) {
         try {
           return TServerExtensions(*session).GDBWrite(id, util::Base64Encode(big));
         } catch (const std::exception&) {
           return false;
         }
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const int32_t id = c.Start();
    std::string error;
    std::shared_ptr<TGDBKernel> kernel = Kernels().Find(id, error);
    ASSERT_TRUE(kernel) << error;
    auto gone = std::make_shared<std::atomic<bool>>(false);
    std::future<bool> written = RunAside([write = c.Write, id, gone] {
      rpc::TCurrentCall call([gone] { return gone->load(); });
      return write(id);
    });
    ASSERT_TRUE(test::WaitFor([&] { return kernel->RequestBusy(); }));
    *gone = true;
    ASSERT_EQ(written.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(written.get());
    EXPECT_EQ(kernel->GetLastError(false), "connection closed");
    EXPECT_FALSE(kernel->RequestBusy());
    EXPECT_TRUE(session->GDBStop(id));
  }
}

TEST_F(GDBMethodsTest, KernelsOfAnEndedSessionAreSweptAfterTheirGracePeriod) {
  SetScript("hang\n");
  auto owner = std::make_unique<TServerMethods>(Context());
  TServerMethods other{Context()};
  const int32_t orphan = Start(*owner);
  const int32_t kept = Start(other);
  std::string error;
  const int64_t pid = Kernels().Find(orphan, error)->ProcessId();
  const auto later = methods::TKernelClock::now() + std::chrono::hours(1);
  // The owner still lives: nothing is swept, however late.
  EXPECT_TRUE(Kernels().SweepUnused(later).empty());
  owner.reset();
  // The grace period has not passed yet.
  EXPECT_TRUE(Kernels().SweepUnused(methods::TKernelClock::now()).empty());
  {
    // A call holding the kernel is a use: not swept under it.
    std::shared_ptr<TGDBKernel> held = Kernels().Find(orphan, error);
    EXPECT_TRUE(Kernels().SweepUnused(later).empty());
  }
  EXPECT_EQ(Kernels().SweepUnused(later + std::chrono::hours(1)), std::vector<int32_t>{orphan});
  EXPECT_TRUE(ProcessGone(pid));
  EXPECT_FALSE(test::Recorded(other, &TServerMethods::GDBStop, orphan));
  EXPECT_EQ(other.GetLastError(code_), "Invalid GDB kernel id: " + std::to_string(orphan));
  EXPECT_TRUE(test::Recorded(other, &TServerMethods::GDBStop, kept));
}

}  // namespace
}  // namespace korvid
