// The debugger kernels against a scripted front end (helpers/fake_mi.cpp):
// reply framing, the reply buffer, decoding, stop, the command line, the
// traffic log and the Android control pipe.
#include "debug/GDBKernel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "debug/KernelText.h"
#include "debug/LLDBKernel.h"
#include "helpers/KvChildReport.h"
#include "platform/Fifo.h"
#include "platform/Files.h"
#include "platform/NativePaths.h"
#include "platform/Process.h"
#include "support/ChildProcess.h"
#include "support/ScopedEnv.h"
#include "util/PathStyle.h"

namespace korvid {
namespace {

using test::HelperPath;
using test::TScopedEnv;
using test::TTempDir;
using test::WaitFor;

// Reads in binary mode so that CR LF pairs and the leading byte-order mark reach the comparisons
// unchanged; the traffic log and Android tests compare the whole text byte for byte.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Splits on '\n' in text mode and drops the line ends; a file that cannot be opened gives an empty
// vector, which the polling loops below treat as not ready yet.
std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The scripted front end installed as program `name` (with the build's
// executable suffix) in `dir`; its path.
std::string InstallFrontEnd(const TTempDir& dir, const std::string& name) {
  // copy_file with default options throws if the target already exists, so each name can be
  // installed only once per directory.
  std::string path = dir.File(name + KORVID_EXE_SUFFIX);
  std::filesystem::copy_file(HelperPath("fake_mi"), path);
  return path;
}

// Each test gets its own temporary directory; `scripts_` numbers the command files so that every
// kernel made by one test reads a fresh script.
class GDBKernelTest : public ::testing::Test {
 protected:
  // A kernel of class K whose front end runs `script`; the script goes in as
  // the kernel's command file.
  template <class K = TGDBKernel>
  std::unique_ptr<TGDBKernel> Started(const std::string& script,
                                      const std::string& launcher = HelperPath("fake_mi")) {
    // A failed Start is only a non-fatal expectation, and the kernel is still returned so that
    // later checks report what went wrong instead of crashing on a null pointer.
    auto kernel = Created<K>(script, launcher);
    EXPECT_TRUE(kernel->Start()) << kernel->GetLastError(false);
    return kernel;
  }
  template <class K = TGDBKernel>
  std::unique_ptr<TGDBKernel> Created(const std::string& script,
                                      const std::string& launcher = HelperPath("fake_mi")) {
    // The counter is raised before naming, so the first script of a test is script1.txt;
    // DestructionWaitsForAReplyInProgressAndEndsTheFrontEnd and CommandLineAndWorkingDirectory
    // rebuild that name from `scripts_`.
    std::string path = dir_.File("script" + std::to_string(++scripts_) + ".txt");
    std::ofstream(path, std::ios::binary) << script;
    // The result is converted to a TGDBKernel pointer, so every K used with it must derive from
    // TGDBKernel, as TLLDBKernel does.
    return std::make_unique<K>(launcher, path);
  }
  // Replies, with a request "go" sent after each one (for scripts that wait).
  static std::vector<std::string> Replies(TGDBKernel& kernel, size_t count) {
    // Sends "go" after every reply, the last one included, so `count` replies always come with
    // `count` requests; the traffic log test expects exactly two "go" lines after two replies.
    std::vector<std::string> replies;
    for (size_t i = 0; i < count; ++i) {
      std::string reply;
      EXPECT_TRUE(kernel.GetReply(reply)) << kernel.GetLastError(true);
      replies.push_back(reply);
      EXPECT_TRUE(kernel.SendRequest("go"));
    }
    return replies;
  }

  TTempDir dir_;
  int scripts_ = 0;
};

// In Script, a real newline ends one command of the fake front end, while the backslash escapes
// inside a write argument stand for the bytes it writes, as the expected replies show.
struct TFramingCase {
  const char* Name;
  const char* Script;
  std::vector<std::string> Replies;
};

TEST_F(GDBKernelTest, GDBRepliesEndAtAPromptLineAtTheEndOfWhatWasRead) {
  // A GDB reply ends only at a "(gdb) " line with blank and LF that closes what one read returned,
  // and that prompt line is left out of the reply. In the incomplete-prompts case, "(gdb) "
  // without LF, "(gdb)\n" without blank and "(gdb) \r\n" each arrive 30 ms apart, so none of them
  // ends the reply, and all of them stay in it up to the final "x\n(gdb) \n".
  const TFramingCase cases[] = {
      {"record and prompt", "write ^done\\n(gdb) \\n\n", {"^done\n"}},
      {"prompt only", "write (gdb) \\n\n", {""}},
      {"one byte per read", "bytes ^done,a=\"1\"\\n(gdb) \\n\n", {"^done,a=\"1\"\n"}},
      {"incomplete prompts do not end it",
       "write (gdb) \nsleep 30\nwrite (gdb)\\n\nsleep 30\nwrite (gdb) \\r\\n\nsleep 30\n"
       "write x\\n(gdb) \\n\n",
       {"(gdb) (gdb)\n(gdb) \r\nx\n"}},
      {"two prompts in one read", "write a\\n(gdb) \\nb\\n(gdb) \\n\n", {"a\n(gdb) \nb\n"}},
      {"a read ending after the first prompt",
       "write a\\n(gdb) \\n\nwait\nwrite b\\n(gdb) \\n\n",
       {"a\n", "b\n"}},
      {"strict UTF-8 stays",
       "write caf\\xC3\\xA9 \\xE2\\x82\\xAC\\n(gdb) \\n\n",
       {"caf\xC3\xA9 \xE2\x82\xAC\n"}},
      // One invalid byte makes the whole reply Windows-1252, also the bytes
      // that were valid UTF-8.
      {"invalid UTF-8 falls back to Windows-1252",
       "write \\xC3\\xA9caf\\xE9\\x80\\n(gdb) \\n\n",
       {"\xC3\x83\xC2\xA9"
        "caf\xC3\xA9\xE2\x82\xAC\n"}},
      {"overlong UTF-8 is invalid", "write \\xC0\\xAF\\n(gdb) \\n\n", {"\xC3\x80\xC2\xAF\n"}},
  };
  // In the Windows-1252 case each input byte becomes its own character written as UTF-8, so the
  // valid pair C3 A9 grows into the four bytes C3 83 C2 A9.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // "hang" keeps the front end alive after its last write, so only the framing, and never the
    // front end's end, decides where each reply stops.
    auto kernel = Started(std::string(c.Script) + "hang\n");
    EXPECT_EQ(Replies(*kernel, c.Replies.size()), c.Replies);
  }
}

TEST_F(GDBKernelTest, LLDBRepliesEndOnlyAtThePromptWithoutBlank) {
  // For LLDB only "(gdb)" followed directly by LF ends a reply; the forms with a blank or with CR
  // LF stay inside the reply text.
  const TFramingCase cases[] = {
      {"prompt without blank", "write ^done\\n(gdb)\\n\n", {"^done\n"}},
      {"blank or CR LF do not end it",
       "write a\\n(gdb) \\n\nsleep 30\nwrite (gdb)\\r\\n\nsleep 30\nwrite b\\n(gdb)\\n\n",
       {"a\n(gdb) \n(gdb)\r\nb\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto kernel = Started<TLLDBKernel>(std::string(c.Script) + "hang\n");
    EXPECT_EQ(Replies(*kernel, c.Replies.size()), c.Replies);
  }
}

TEST_F(GDBKernelTest, RequestIsOneLineEndedByCRLF) {
  // The first reply only takes the opening prompt; "echo" then writes back the request line it
  // receives, so the second reply shows the exact bytes sent: the UTF-8 text unchanged and CR LF
  // appended.
  auto kernel = Started("write (gdb) \\n\necho\nwrite (gdb) \\n\nhang\n");
  std::string reply;
  ASSERT_TRUE(kernel->GetReply(reply));
  EXPECT_TRUE(kernel->SendRequest("-gdb-version \xC3\xA9"));
  ASSERT_TRUE(kernel->GetReply(reply));
  EXPECT_EQ(reply, "-gdb-version \xC3\xA9\r\n");
}

// Worked numbers: 2048 x's plus the 7-byte prompt line need 2055 bytes, so the buffer grows to
// 4096; 10240 x's need 10247, held by 12288. A reply longer than 10240 bytes leaves the buffer
// back at 2048 once the next reply has been read.
TEST_F(GDBKernelTest, BufferGrowsForLongRepliesAndShrinksAfterOnesOver10240Bytes) {
  struct {
    size_t Length;
    size_t BufferAfter;
  } cases[] = {{100, 2048}, {2048, 4096}, {10240, 12288}, {10241, 2048}, {50000, 2048}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Length);
    // "fill" writes no line end, so the reply is exactly Length x's; the following "next" reply
    // shows the resized buffer still frames correctly.
    auto kernel = Started("fill " + std::to_string(c.Length) + " x\nwrite (gdb) \\n\nwait\n" +
                          "write next\\n(gdb) \\n\nhang\n");
    // The buffer starts at 2048 before any reply has been read.
    EXPECT_EQ(kernel->BufferLength(), 2048u);
    auto replies = Replies(*kernel, 2);
    EXPECT_EQ(replies[0], std::string(c.Length, 'x'));
    EXPECT_EQ(replies[1], "next\n");
    EXPECT_EQ(kernel->BufferLength(), c.BufferAfter);
  }
}

TEST_F(GDBKernelTest, StopEndsAWaitingReplyWithProcessExited) {
  // The third case exits with status 0 before any prompt and still does not end the wait, unlike
  // the nonzero statuses in FrontEndFailingBeforeItsFirstPromptEndsEveryWait.
  struct {
    const char* Name;
    const char* Script;
  } cases[] = {
      {"silent front end", "hang\n"},
      {"partial reply", "write ^running\\n\nhang\n"},
      {"front end exits without a prompt", "write partial\\n\nexit 0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto kernel = Started(c.Script);
    std::string reply = "untouched";
    // GetReply runs on another thread so that this thread can call Stop while it blocks; ReplyBusy
    // is polled first so that Stop really comes while the wait is under way.
    auto waiting = std::async(std::launch::async, [&] { return kernel->GetReply(reply); });
    ASSERT_TRUE(WaitFor([&] { return kernel->ReplyBusy(); }));
    // Still waiting a while later: neither silence nor the front end's end
    // finishes a GDB reply.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    kernel->Stop();
    EXPECT_FALSE(waiting.get());
    EXPECT_FALSE(kernel->ReplyBusy());
    EXPECT_EQ(kernel->GetLastError(true), "process exited");
    // Stop leaves the out parameter empty, even though it held "untouched" before the call.
    EXPECT_EQ(reply, "");
    // Requests can still be written after a stop.
    EXPECT_TRUE(kernel->SendRequest("-gdb-exit"));
  }
}

TEST_F(GDBKernelTest, FrontEndFailingBeforeItsFirstPromptEndsEveryWait) {
  // The expected text quotes the launcher path as given, after "Debugger front end".
  const std::string launcher = "Debugger front end '" + HelperPath("fake_mi") + "'";
  struct {
    const char* Name;
    const char* Script;
    std::string Error;
  } cases[] = {
      {"error text, then status 1", "write gdb: option needs an argument\\n\nexit 1\n",
       launcher + " ended before its first prompt (exit status 1): gdb: option needs an argument"},
      {"several lines with odd bytes", "write a\\x01b\\r\\nsecond\\n\nexit 3\n",
       launcher + " ended before its first prompt (exit status 3): ab second"},
      {"nothing written", "exit 2\n", launcher + " ended before its first prompt (exit status 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto kernel = Started(c.Script);
    // Two calls in a row show that the failure is not used up: each later GetReply fails again
    // with the same text, and GetLastError gives the same text whether called with true or false.
    for (int call = 0; call < 2; ++call) {
      std::string reply = "untouched";
      auto waiting = std::async(std::launch::async, [&] { return kernel->GetReply(reply); });
      // The 60-second bound makes a wait that never ends fail the test instead of blocking it.
      ASSERT_EQ(waiting.wait_for(std::chrono::seconds(60)), std::future_status::ready);
      EXPECT_FALSE(waiting.get());
      EXPECT_EQ(reply, "");
      EXPECT_EQ(kernel->GetLastError(true), c.Error);
      EXPECT_EQ(kernel->GetLastError(false), c.Error);
    }
  }
}

TEST_F(GDBKernelTest, FrontEndEndingAfterItsFirstPromptLeavesTheReplyWaiting) {
  // Past its start the end of a front end is not observed, whatever its status.
  auto kernel = Started("write (gdb) \\n\nwait\nwrite partial\\n\nexit 1\n");
  std::string reply;
  ASSERT_TRUE(kernel->GetReply(reply)) << kernel->GetLastError(true);
  ASSERT_TRUE(kernel->SendRequest("go"));
  auto waiting = std::async(std::launch::async, [&] { return kernel->GetReply(reply); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  kernel->Stop();
  EXPECT_FALSE(waiting.get());
  EXPECT_EQ(kernel->GetLastError(true), "process exited");
}

TEST_F(GDBKernelTest, DestructionWaitsForAReplyInProgressAndEndsTheFrontEnd) {
  auto kernel = Started("hang\n");
  // The pid is taken before the kernel is destroyed, so the process can still be checked
  // afterwards.
  int64_t pid = kernel->ProcessId();
  // script1.txt is the command file Started wrote, because this is the first script of this test.
  std::string script = dir_.File("script1.txt");
  ASSERT_TRUE(std::filesystem::exists(script));
  std::string reply;
  auto waiting = std::async(std::launch::async, [&] { return kernel->GetReply(reply); });
  ASSERT_TRUE(WaitFor([&] { return kernel->ReplyBusy(); }));
  kernel->Stop();
  kernel.reset();  // returns only after the GetReply above has finished
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
  EXPECT_TRUE(WaitFor([&] { return !test::ProcessAlive(pid); })) << "the front end lives on";
  EXPECT_FALSE(std::filesystem::exists(script)) << "the command file is deleted";
}

// A path in UTF-8 as the file system takes it on every system.
std::filesystem::path Utf8Path(const std::string& text) {
  // std::filesystem::path reads a u8string as UTF-8 whatever the narrow encoding of the system, so
  // the non-ASCII directory name is spelt the same way on every platform.
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

TEST_F(GDBKernelTest, PathsWithBlanksAndLettersBeyondASCII) {
  // Front end, command file and traffic log all in "front end café €".
  const std::string dir = dir_.File("front end caf\xC3\xA9 \xE2\x82\xAC");
  std::filesystem::create_directories(Utf8Path(dir));
  const std::string launcher = dir + "/fake_mi" + KORVID_EXE_SUFFIX;
  std::filesystem::copy_file(HelperPath("fake_mi"), Utf8Path(launcher));
  const std::string script = dir + "/script.txt";
  std::ofstream(Utf8Path(script), std::ios::binary) << "write ready\\n(gdb) \\n\nhang\n";
  // GDB_DEBUG switches the traffic log on and GDB_OUTDIR puts it in the same odd directory, named
  // gdb_<front end pid>.log.
  TScopedEnv debug("GDB_DEBUG", "1");
  TScopedEnv out("GDB_OUTDIR", dir);
  auto kernel = std::make_unique<TGDBKernel>(launcher, script);
  ASSERT_TRUE(kernel->Start()) << kernel->GetLastError(false);
  EXPECT_EQ(Replies(*kernel, 1), std::vector<std::string>{"ready\n"});
  const std::string log = kernel->LogPath();
  EXPECT_EQ(Utf8Path(log).filename(), "gdb_" + std::to_string(kernel->ProcessId()) + ".log");
  EXPECT_NE(ReadFile(Utf8Path(log)).find("ready"), std::string::npos) << log;
  kernel.reset();
  EXPECT_FALSE(std::filesystem::exists(Utf8Path(script))) << "the command file is deleted";
}

// An LLDB reply with no prompt ends after 5000 ms without new bytes. In the second case "abc",
// 4000 ms of silence, then "def" and another 5000 ms give about 9 s in all; 8.5 and 4.9 are lower
// bounds with some slack.
TEST_F(GDBKernelTest, LLDBReplyEndsAfter5000msOfSilenceCountedFromItsLastBytes) {
  struct {
    const char* Name;
    const char* Script;
    const char* Reply;
    double MinSeconds;
  } cases[] = {
      {"silence after abc", "write abc\nhang\n", "abc", 4.9},
      {"bytes after 4000 ms restart the count", "write abc\nsleep 4000\nwrite def\nhang\n",
       "abcdef", 8.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto kernel = Started<TLLDBKernel>(c.Script);
    auto start = std::chrono::steady_clock::now();
    std::string reply;
    EXPECT_TRUE(kernel->GetReply(reply));
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(reply, c.Reply);
    EXPECT_GE(took.count(), c.MinSeconds);
  }
}

TEST_F(GDBKernelTest, SilentLLDBFrontEndWaitsUntilStopped) {
  auto kernel = Started<TLLDBKernel>("hang\n");
  std::string reply;
  // The wait goes on past 5600 ms, longer than the 5000 ms idle limit, because that limit only
  // counts once some byte of the reply has come.
  auto waiting = std::async(std::launch::async, [&] { return kernel->GetReply(reply); });
  // Past the idle time-out: with no byte of the reply it does not apply.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(5600)), std::future_status::timeout);
  kernel->Stop();
  EXPECT_FALSE(waiting.get());
  EXPECT_EQ(kernel->GetLastError(true), "process exited");
}

// What the system says when `path` is started as a program.
std::string LaunchErrorText(const std::string& path) {
  // Starts `path` directly and returns the system's own message for the refusal; "(started)" means
  // it ran, and then the expected error below cannot match.
  platform::TLaunchOptions options;
  options.Program = path;
  options.Args = {path};
  try {
    platform::WaitProcess(platform::LaunchProcess(options));
  } catch (const platform::EOSError& e) {
    return e.SystemText();
  }
  return "(started)";
}

TEST_F(GDBKernelTest, StartFailuresSayWhatAndWhere) {
  std::string plain = dir_.File("not-executable");
  std::ofstream(plain) << "data";
  // "Permission denied" on POSIX, the format error for the path on Windows.
  const std::string refused = FormatKernelCreateProcessError(LaunchErrorText(plain), plain);
  struct {
    std::string Launcher;
    std::string Error;
  } cases[] = {
      {dir_.File("missing"), "Could not find program, '" + dir_.File("missing") + "'"},
      {dir_.Path(), "Could not find program, '" + dir_.Path() + "'"},
      {plain, refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Launcher);
    TGDBKernel kernel(c.Launcher, "");
    EXPECT_FALSE(kernel.Start());
    EXPECT_EQ(kernel.GetLastError(false), c.Error);
    // ProcessId stays 0 when no front end was started.
    EXPECT_EQ(kernel.ProcessId(), 0);
  }
}

TEST_F(GDBKernelTest, CommandLineAndWorkingDirectory) {
  // Upper-case DROIDMI shows that Android handling needs the lower-case name; this front end gets
  // the plain GDB arguments and no Android capability.
  std::string upper = InstallFrontEnd(dir_, "DROIDMI");
  std::string report = dir_.File("args.txt");
  // The front end's "args" command writes its arguments one per line, followed by its working
  // directory, to `report`.
  std::string script = "args " + report + "\nhang\n";
  struct {
    const char* Name;
    bool LLDB;
    std::string Launcher;
    std::vector<std::string> Args;
  } cases[] = {
      {"GDB", false, HelperPath("fake_mi"), {"--nw", "--nx", "--interpreter=mi2", "-x"}},
      {"LLDB", true, HelperPath("fake_mi"), {"--interpreter", "--source"}},
      {"upper-case DROIDMI is a plain GDB front end",
       false,
       upper,
       {"--nw", "--nx", "--interpreter=mi2", "-x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // An old report from the previous case is removed so that the wait below sees only this case's
    // file.
    std::filesystem::remove(report);
    auto kernel = c.LLDB ? Started<TLLDBKernel>(script, c.Launcher) : Started(script, c.Launcher);
    std::vector<std::string> expected{c.Launcher};
    expected.insert(expected.end(), c.Args.begin(), c.Args.end());
    // `scripts_` still holds the number of the script Started has just written, so this rebuilds
    // its path; the command file is the last argument.
    expected.push_back(dir_.File("script" + std::to_string(scripts_) + ".txt"));
    // The child runs in the command file's directory.
    expected.push_back(std::filesystem::canonical(dir_.Path()).string());
    // A report that has appeared may still be unreadable for a moment
    // where renaming is not atomic (wine).
    std::vector<std::string> lines;
    // The report is read again until it has every expected line, since it may appear before it is
    // complete.
    ASSERT_TRUE(WaitFor([&] {
      lines = std::filesystem::exists(report) ? ReadLines(report) : std::vector<std::string>{};
      return lines.size() >= expected.size();
    })) << lines.size()
        << " lines";
    // The last line is the working directory; canonicalizing it as well as the expected value
    // makes two spellings of the same directory compare equal.
    if (!lines.empty()) lines.back() = std::filesystem::canonical(lines.back()).string();
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(kernel->GetCapabilities() & kCapAndroid, 0);
  }
}

TEST_F(GDBKernelTest, CapabilitiesAndEndOfLineMarker) {
  TGDBKernel gdb("", "");
  TLLDBKernel lldb("", "");
  // Both default values differ only by 0x8000, and an empty launcher defaults to "gdb" with the
  // executable suffix for the LLDB kernel too.
  EXPECT_EQ(gdb.GetCapabilities(), 0x83);
  EXPECT_EQ(lldb.GetCapabilities(), 0x8083);
  EXPECT_EQ(gdb.LauncherPath(), std::string("gdb") + KORVID_EXE_SUFFIX);
  EXPECT_EQ(lldb.LauncherPath(), std::string("gdb") + KORVID_EXE_SUFFIX);
  EXPECT_TRUE(lldb.IsLLDB());
  EXPECT_FALSE(gdb.IsLLDB());
  struct {
    int64_t Capabilities;
    const char* Marker;
  } cases[] = {
      {0x183, "(gdb) \r\n"}, {0x8183, "(gdb)\r\n"}, {0x83, "(gdb) \n"}, {0x8083, "(gdb)\n"}};
  for (const auto& c : cases) {
    gdb.SetCapabilities(c.Capabilities);
    EXPECT_EQ(gdb.GetEndOfLineMarker(), c.Marker) << c.Capabilities;
  }
  // Only the low 32 bits are examined.
  gdb.SetCapabilities(int64_t{1} << 40 | 0x2000);
  EXPECT_TRUE(gdb.IsAndroid());
}

TEST_F(GDBKernelTest, FallBackFrontEndIsLookedUpOnPath) {
  TTempDir bin;
  InstallFrontEnd(bin, "gdb");
  std::string script = dir_.File("fallback.txt");
  std::ofstream(script) << "write hello\\n(gdb) \\n\nhang\n";
  {
    // The first PATH entry does not exist, so the lookup must go on to `bin`; the script comes
    // from FAKE_MI_SCRIPT because the command file is empty.
    TScopedEnv path("PATH",
                    "/nonexistent" + std::string(1, platform::PathListSeparator()) + bin.Path());
    TScopedEnv scriptVar("FAKE_MI_SCRIPT", script);
    TGDBKernel kernel("", "");
    ASSERT_TRUE(kernel.Start()) << kernel.GetLastError(false);
    std::string reply;
    EXPECT_TRUE(kernel.GetReply(reply));
    EXPECT_EQ(reply, "hello\n");
  }
  // The braces end the first settings; with PATH holding only the test directory, where no gdb is
  // installed, Start fails and names the bare program.
  TScopedEnv path("PATH", dir_.Path());
  TGDBKernel kernel("", "");
  EXPECT_FALSE(kernel.Start());
  EXPECT_EQ(kernel.GetLastError(false),
            std::string("Could not find program, 'gdb") + KORVID_EXE_SUFFIX + "'");
}

// Only the front end's own processes may be ended: its debuggee, never the
// server, another program or a group id.
TEST_F(GDBKernelTest, TerminateEndsOnlyTheFrontEndsOwnProcesses) {
  std::string script = dir_.File("victim.txt");
  std::ofstream(script) << "hang\n";
  platform::TLaunchOptions options;
  options.Program = HelperPath("fake_mi");
  options.Args = {"fake_mi", "-x", script};
  // The stranger runs the same helper program but was not started by the kernel, so it must not be
  // ended even though it looks like a front end.
  platform::TProcess stranger = platform::LaunchProcess(options);
  const std::string pidFile = dir_.File("debuggee.pid");
  auto kernel = Started("child " + pidFile + "\nhang\n");
  int64_t debuggee = 0;
  // The front end's "child" command starts a debuggee and writes its pid to `pidFile`; the loop
  // waits until a whole number can be read.
  ASSERT_TRUE(WaitFor([&] {
    std::ifstream in(pidFile);
    return static_cast<bool>(in >> debuggee);
  }));
  // -1 is accepted and ends nothing.
  kernel->Terminate(-1);  // nothing

  const int64_t self = platform::CurrentProcessId();
  // Refused in turn: this test process, the stranger, 0, -2, and the negated own pid, which on
  // POSIX would name a process group.
  for (int64_t pid : {self, stranger.Pid(), int64_t{0}, int64_t{-2}, -self}) {
    SCOPED_TRACE(pid);
    try {
      kernel->Terminate(static_cast<int32_t>(pid));
      ADD_FAILURE() << "not refused";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                "Cannot terminate process " + std::to_string(pid) +
                    ": it is neither the debuggee nor a process of this debugger kernel's front "
                    "end");
    }
  }
  // TryWaitProcess having no value shows the stranger is still running after all the refusals.
  EXPECT_FALSE(platform::TryWaitProcess(stranger).has_value()) << "a stranger was ended";

  kernel->Terminate(static_cast<int32_t>(debuggee));
  EXPECT_TRUE(WaitFor([&] { return !test::ProcessAlive(debuggee); })) << "debuggee lives on";
  // The front end itself is the other process Terminate may end.
  kernel->Terminate(static_cast<int32_t>(kernel->ProcessId()));
  EXPECT_TRUE(WaitFor([&] { return !test::ProcessAlive(kernel->ProcessId()); }));
  platform::KillProcess(stranger);
  platform::WaitProcess(stranger);
}

TEST_F(GDBKernelTest, TrafficLogHoldsRequestsRawRepliesAndClientText) {
  std::string outDir = dir_.File("logs/deeper");
  TScopedEnv debug("GDB_DEBUG", "1");
  TScopedEnv out("GDB_OUTDIR", outDir);
  // The second reply's byte E9 is not valid UTF-8, so the client gets it as Windows-1252 text in
  // UTF-8 ("caf\xC3\xA9"), while the log keeps the raw byte.
  auto kernel = Started("write hello\\n(gdb) \\n\nwait\nwrite caf\\xE9\\n(gdb) \\n\nhang\n");
  const util::PathStyle style = platform::NativePathStyle();
  // The log path uses native separators, and the missing "logs/deeper" directories are created for
  // it.
  std::string log = util::JoinPath(util::ToNativeSeparators(outDir, style),
                                   "gdb_" + std::to_string(kernel->ProcessId()) + ".log", style);
  EXPECT_EQ(kernel->LogPath(), log);
  EXPECT_EQ(Replies(*kernel, 2), (std::vector<std::string>{"hello\n", "caf\xC3\xA9\n"}));
  kernel->Log("note", true);
  // Log with true adds CR LF and with false adds nothing, so "tail" runs straight into the
  // "Ctrl^C" line that Interrupt writes.
  kernel->Log("tail", false);
  kernel->Interrupt(1234);
  // Written through at once: the file is complete while the kernel lives.
  EXPECT_EQ(ReadFile(log),
            "\xEF\xBB\xBF"
            "hello\n(gdb) \n\r\n"
            "go\r\n"
            "caf\xE9\n(gdb) \n\r\n"
            "go\r\n"
            "note\r\n"
            "tailCtrl^C\r\n");
}

TEST_F(GDBKernelTest, WithoutGDBDebugThereIsNoLog) {
  // An empty GDB_DEBUG counts as off: LogPath stays empty and only the .txt command files are left
  // in the directory.
  TScopedEnv debug("GDB_DEBUG", "");
  TScopedEnv out("GDB_OUTDIR", dir_.Path());
  auto kernel = Started("write (gdb) \\n\nhang\n");
  kernel->Log("text", true);
  kernel->Interrupt(1);
  EXPECT_EQ(kernel->LogPath(), "");
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
    EXPECT_EQ(entry.path().extension(), ".txt") << entry.path();
  }
}

TEST_F(GDBKernelTest, LogDirectoryThatCannotBeCreatedFallsBackToTheExecutableDirectory) {
  std::string blocker = dir_.File("file");
  std::ofstream(blocker) << "x";
  TScopedEnv debug("GDB_DEBUG", "yes");
  // A directory cannot be made beneath a regular file, so the log falls back to the directory of
  // the running executable.
  TScopedEnv out("GDB_OUTDIR", blocker + "/sub");
  auto kernel = Started("write (gdb) \\n\nhang\n");
  std::string log = kernel->LogPath();
  EXPECT_EQ(std::filesystem::path(log).parent_path(),
            std::filesystem::path(platform::ExecutablePath()).parent_path());
  kernel.reset();
  // That log lies outside the temporary directory, so it is removed by hand once the kernel has
  // closed it.
  std::filesystem::remove(log);
}

// The Android front end: named droidmi, it gets " -pipestop" and a control
// FIFO droidmi<pid> in the temporary directory, which the test plays.
TEST_F(GDBKernelTest, AndroidFrontEndGetsPipestopAndControlBytes) {
  std::string launcher = InstallFrontEnd(dir_, "droidmi");
  std::string pidFile = dir_.File("pid");
  std::string report = dir_.File("args.txt");
  TScopedEnv tmp("TMPDIR", dir_.Path());
  TScopedEnv debug("GDB_DEBUG", "1");
  TScopedEnv out("GDB_OUTDIR", dir_.File("logs"));
  auto kernel =
      Created("pidfile " + pidFile + "\nargs " + report + "\nwrite (gdb) \\n\nhang\n", launcher);
  // Start runs on another thread so that the test can create and open the FIFO, named from the
  // front end's pid, while it is under way.
  auto starting = std::async(std::launch::async, [&] { return kernel->Start(); });
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(pidFile); }));
  std::string fifo = platform::FifoPath("droidmi" + ReadLines(pidFile).at(0));
  platform::CreateFifo(fifo);
  platform::TNativeHandle control = platform::OpenFifoForRead(fifo);
  ASSERT_TRUE(starting.get()) << kernel->GetLastError(false);
  EXPECT_EQ(kernel->GetCapabilities(), 0x2083);
  EXPECT_TRUE(kernel->IsAndroid());
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(report); }));
  // Index 6 is the argument right after the command-file path: launcher, four GDB arguments,
  // script, then "-pipestop".
  EXPECT_EQ(ReadLines(report).at(6), "-pipestop");

  kernel->Interrupt(99);
  // Terminate on this front end writes nothing to the control pipe, so only two bytes are
  // expected.
  kernel->Terminate(1);  // the Android front end without a device: nothing
  char bytes[8] = {};
  // Waiting until both bytes are there lets a single read take them, byte 4 from the start with
  // logging on and byte 3 from the interrupt.
  ASSERT_TRUE(WaitFor([&] { return platform::BytesAvailable(control) >= 2; }));
  ASSERT_EQ(platform::ReadHandle(control, bytes, sizeof bytes), 2);
  EXPECT_EQ(bytes[0], 4) << "traffic log switched on";
  EXPECT_EQ(bytes[1], 3) << "interrupt";
  // With the pipe the log records the interrupt twice, once when it is made and once as sent.
  EXPECT_EQ(ReadFile(kernel->LogPath()),
            "\xEF\xBB\xBF"
            "Ctrl^C\r\nCtrl^C sent\r\n");
  kernel.reset();
  platform::CloseHandle(control);
}

// A relay read hands out a record whole: GDB writes one in pieces (token,
// class, results, line end) and its prompt right after a result, and a read
// per piece would cost the relay a round trip each. A record followed by
// nothing for a while, and a line that stays unfinished, still go out.
TEST_F(GDBKernelTest, RelayReadsHandOutWholeRecords) {
  struct TCase {
    const char* Name;
    const char* Script;
    std::string FirstRead;
  } cases[] = {
      {"result in pieces, then its prompt",
       "write 12\nsleep 2\nwrite ^done\nsleep 2\nwrite ,value=\"2\"\nsleep 2\nwrite \\n\n"
       "sleep 2\nwrite (gdb) \\n\nhang\n",
       "12^done,value=\"2\"\n(gdb) \n"},
      {"stop record and its prompt", "write *stopped\nsleep 2\nwrite \\n(gdb) \\n\nhang\n",
       "*stopped\n(gdb) \n"},
      {"a record long before the next",
       "write =thread-created\\n\nsleep 300\nwrite (gdb) \\n\nhang\n", "=thread-created\n"},
      {"a line that stays unfinished", "write Number? \nhang\n", "Number? "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string script = dir_.File("relay" + std::to_string(++scripts_) + ".txt");
    std::ofstream(script, std::ios::binary) << c.Script;
    TGDBKernel kernel(HelperPath("fake_mi"), "");
    // The relay launch passes the script through FAKE_MI_SCRIPT, since the command file is empty.
    kernel.SetRelayLaunch("mi2", {}, dir_.File(""), {"FAKE_MI_SCRIPT=" + script});
    // The pieces come 2 ms apart: a loaded machine must not stretch them
    // past what a read gathers.
    kernel.SetRelayGather(std::chrono::seconds(1));
    ASSERT_TRUE(kernel.Start()) << kernel.GetLastError(false);
    std::string out;
    std::string err;
    bool ended = false;
    ASSERT_TRUE(kernel.ReadAvailable(out, err, 10000, {}, ended)) << kernel.GetLastError(true);
    // Expected first reads: pieces 2 ms apart come out joined, prompt included; a complete record
    // followed by 300 ms of silence comes out alone; an unfinished line such as "Number? " still
    // comes out.
    EXPECT_EQ(out, c.FirstRead);
    EXPECT_EQ(err, "");
    EXPECT_FALSE(ended);
    kernel.Shutdown();
  }
}

// A request that gives the debuggee a terminal of the client's machine
// names the kernel's own terminal on the server; every other line, also
// one that only mentions the request, reaches the front end as it was sent.
TEST_F(GDBKernelTest, RelayGivesTheDebuggeeATerminalOfItsOwn) {
  const std::string script = dir_.File("echo.txt");
  // Each "echo" sends back one line received, six in all for the six lines written below.
  std::ofstream(script, std::ios::binary) << "echo\necho\necho\necho\necho\necho\nhang\n";
  TGDBKernel kernel(HelperPath("fake_mi"), "");
  kernel.SetRelayLaunch("mi2", {}, dir_.File(""), {"FAKE_MI_SCRIPT=" + script});
  ASSERT_TRUE(kernel.Start()) << kernel.GetLastError(false);
  EXPECT_EQ(kernel.InferiorTerminal(), "");
  // A partial line stays as it is; its end comes with the next write.
  ASSERT_TRUE(kernel.WriteRaw("-inferior-tty-show\n-inferior-tty-set /dev/pts/9"));
  ASSERT_TRUE(
      kernel.WriteRaw("\n12-inferior-tty-set /dev/pts/client-side\r\n"
                      "-inferior-tty-set\n"
                      "-inferior-tty-settings x\n"
                      "-interpreter-exec console \"echo -inferior-tty-set x\"\n"));
  const std::string terminal = kernel.InferiorTerminal();
#if defined(_WIN32)
  // No pseudo-terminals here: the request goes on as the adapter wrote it.
  ASSERT_EQ(terminal, "");
  const std::string named = "/dev/pts/client-side";
#else
  // On POSIX the terminal is a device path under /dev/ that replaces "/dev/pts/client-side" in the
  // tokened request; CR LF, the request without an argument, "-inferior-tty-settings" and the
  // mention inside a console command all pass unchanged.
  ASSERT_EQ(terminal.rfind("/dev/", 0), 0u) << terminal;
  const std::string named = terminal;
#endif
  const std::string expected =
      "-inferior-tty-show\n-inferior-tty-set /dev/pts/9\n12-inferior-tty-set " + named +
      "\r\n-inferior-tty-set\n-inferior-tty-settings x\n"
      "-interpreter-exec console \"echo -inferior-tty-set x\"\n";
  std::string echoed;
  // Echoes may be split across reads, so reading goes on, up to 50 times, until the echoed text is
  // as long as the expected text.
  for (int i = 0; i < 50 && echoed.size() < expected.size(); ++i) {
    std::string out;
    std::string err;
    bool ended = false;
    ASSERT_TRUE(kernel.ReadAvailable(out, err, 2000, {}, ended)) << kernel.GetLastError(true);
    echoed += out;
  }
  EXPECT_EQ(echoed, expected);
  kernel.Shutdown();
  // Shutdown leaves the kernel with no terminal name.
  EXPECT_EQ(kernel.InferiorTerminal(), "");
}

// Relayed input goes to the front end as it arrives, but an unfinished line
// that may still turn out to give the debuggee a terminal waits for its end,
// so that it is rewritten whole.
TEST(RelayInputTest, OnlyAPossibleTerminalRequestWaitsForItsLineEnd) {
  // The long tail is 19 + 9000 = 9019 bytes, an unfinished request that is still written whole
  // instead of held back.
  const std::string longTail = "-inferior-tty-set /" + std::string(9000, 'p');
  struct TCase {
    std::string Text;
    size_t Writable;
  } cases[] = {
      {"", 0},
      {"-exec-run\n", 10},
      {"-exec-run\n-exec-cont", 20},
      {"12", 0},
      {"-inferior-tty", 0},
      {"5-inferior-tty-set /dev/pt", 0},
      {"-exec-run\n7-inferior-tty-set", 10},
      {"-inferior-tty-set /dev/pts/3\n", 29},
      {"-inferior-tty-show", 18},
      {"12-data-eval", 12},
      {"input for the debuggee", 22},
      {longTail, longTail.size()},
  };
  // Worked cases: "-exec-run\n-exec-cont" gives 20 because "-exec-cont" can no longer become a
  // terminal request; "12" and "-inferior-tty" give 0 because a token or that prefix may still
  // lead to one; "-exec-run\n7-inferior-tty-set" gives 10, only the finished line;
  // "-inferior-tty-show" gives 18 because it has already left the request's name.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text.substr(0, 40));
    EXPECT_EQ(WritableInputLength(c.Text), c.Writable);
  }
}

}  // namespace
}  // namespace korvid
