// The Android front end's control pipe, played by a scripted fake front end
// (the helper fake_droidmi, copied under the names the kernel tells apart).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "debug/GDBKernel.h"
#include "platform/Process.h"
#include "support/ChildProcess.h"
#include "support/ScopedEnv.h"
#include "support/Wait.h"

namespace korvid {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary directory, which holds the copies of the fake front end and the
// report files the fake writes its lines to; TearDown removes it.
class DroidmiPipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counter is static, so each test in the process gets its own directory: the process id
    // plus a running number, e.g. kv-droidmi-412-3 for the third test in process 412.
    static std::atomic<int> count{0};
    dir_ =
        fs::temp_directory_path() / ("kv-droidmi-" + std::to_string(platform::CurrentProcessId()) +
                                     "-" + std::to_string(++count));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload of remove_all reports failure in ec instead of throwing, so a file
    // still in use cannot make TearDown throw.
    fs::remove_all(dir_, ec);
  }
  // The fake front end installed as `name`.
  std::string Launcher(const std::string& name) {
    // copy_file fails when the target name already exists, so each name can be installed only once
    // per test.
    fs::copy_file(test::HelperPath("fake_droidmi.exe"), dir_ / name);
    return (dir_ / name).string();
  }
  std::string ReportPath() const {
    // The file name follows reports_. Raising reports_ before a start points both the fake
    // (through FAKE_DROIDMI_REPORT) and Report() at a new file, e.g. report2.txt for the second
    // path.
    return (dir_ / ("report" + std::to_string(reports_) + ".txt")).string();
  }
  std::vector<std::string> Report() const {
    std::vector<std::string> lines;
    std::ifstream in(ReportPath(), std::ios::binary);
    // Reads whatever the fake has written so far; a file that does not exist yet gives an empty
    // list.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  bool Reported(const std::string& line) const {
    auto lines = Report();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  fs::path dir_;
  int reports_ = 0;  // a fresh report file for each start of a test
};

TEST_F(DroidmiPipeTest, KernelOpensTheControlPipeAndWritesControlBytes) {
  // With GDB_DEBUG and GDB_OUTDIR set, the expected report includes control=4, the byte the list
  // marks as switching the traffic log on.
  test::TScopedEnv debug("GDB_DEBUG", "1");
  test::TScopedEnv out("GDB_OUTDIR", (dir_ / "logs").string());
  const std::string launcher = Launcher("droidmi.exe");
  std::string slashes = launcher;
  std::replace(slashes.begin(), slashes.end(), '\\', '/');
  // "/" separates as "\" does: the name is still droidmi.exe.
  for (const std::string& path : {launcher, slashes}) {
    SCOPED_TRACE(path);
    // Raised before the report variable is set, so each of the two starts writes its own file and
    // the exact comparison sees only that start's lines.
    ++reports_;
    test::TScopedEnv report("FAKE_DROIDMI_REPORT", ReportPath());
    TGDBKernel kernel(path, "");
    ASSERT_TRUE(kernel.Start()) << kernel.GetLastError(false);
    EXPECT_TRUE(kernel.IsAndroid());
    EXPECT_EQ(kernel.GetCapabilities(), 0x2083);
    kernel.Interrupt(99);
    // The fake reports on its own schedule, so the test waits for the interrupt's byte before
    // comparing the whole report; on failure, the line count shows how far the fake got.
    ASSERT_TRUE(test::WaitFor([&] { return Reported("control=3"); })) << Report().size();
    const std::vector<std::string> expected = {
        "arg=--nw",      "arg=--nx",  "arg=--interpreter=mi2",
        "arg=-pipestop", "connected", "control=4",  // traffic log switched on
        "control=3",                                // the interrupt
    };
    EXPECT_EQ(Report(), expected);
  }
}

// The name is matched with its case: the upper-case copy is started as a plain front end, without
// -pipestop and without Android mode.
TEST_F(DroidmiPipeTest, OtherSpellingIsAPlainFrontEnd) {
  test::TScopedEnv report("FAKE_DROIDMI_REPORT", ReportPath());
  TGDBKernel kernel(Launcher("DROIDMI.EXE"), "");
  ASSERT_TRUE(kernel.Start()) << kernel.GetLastError(false);
  EXPECT_FALSE(kernel.IsAndroid());
  // Seeing this line shows the fake has started and is reporting its arguments.
  ASSERT_TRUE(test::WaitFor([&] { return Reported("arg=--interpreter=mi2"); }));
  EXPECT_FALSE(Reported("arg=-pipestop"));
}

// Waits out the kernel's 30 s for the pipe.
TEST_F(DroidmiPipeTest, FrontEndWithoutControlPipeFailsTheStart) {
  test::TScopedEnv report("FAKE_DROIDMI_REPORT", ReportPath());
  // FAKE_DROIDMI_NO_PIPE makes the fake offer no control pipe, so Start fails and the error must
  // begin with the pipe's full name in the pipe namespace.
  test::TScopedEnv noPipe("FAKE_DROIDMI_NO_PIPE", "1");
  TGDBKernel kernel(Launcher("droidmi.exe"), "");
  EXPECT_FALSE(kernel.Start());
  EXPECT_EQ(kernel.GetLastError(false).rfind("Cannot open droidmi pipe: \\\\.\\pipe\\droidmi", 0),
            0u)
      << kernel.GetLastError(false);
}

}  // namespace
}  // namespace korvid
