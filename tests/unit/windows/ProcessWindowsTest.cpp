// Programs started on Windows: what a real child receives of its command
// line, environment block and current directory, and how it ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/Env.h"
#include "platform/Files.h"
#include "platform/Pipe.h"
#include "platform/Process.h"
#include "support/ChildProcess.h"
#include "support/ScopedEnv.h"

namespace korvid::platform {
namespace {

// What RunChild collects: the exit status from WaitProcess and the child's standard output split
// into lines.
struct TChildRun {
  int64_t Status = -1;
  std::vector<std::string> Lines;
};

// Runs the helper win_child with `args` after its name and collects what it
// wrote to standard output.
TChildRun RunChild(const std::vector<std::string>& args, TLaunchOptions options = {}) {
  TPipeEnds out = CreatePipe();
  // Program defaults to the helper. Args is rebuilt as the program followed by args, so any Args
  // already in options are replaced.
  if (options.Program.empty()) options.Program = test::HelperPath("win_child.exe");
  options.Args = {options.Program};
  options.Args.insert(options.Args.end(), args.begin(), args.end());
  options.StdOut = out.Write.Get();
  TProcess process = LaunchProcess(options);
  // Closing the parent's copy of the write end leaves the child holding the only one, so the read
  // loop ends at end of file when the child exits; if the copy stayed open, ReadHandle would never
  // see the end.
  out.Write.Reset();
  std::string text;
  char buf[4096];
  // All output is read before WaitProcess, so a child that writes more than the pipe holds cannot
  // stall waiting for the parent.
  for (int64_t n; (n = ReadHandle(out.Read.Get(), buf, sizeof buf)) > 0;) text.append(buf, n);
  out.Read.Reset();
  TChildRun run;
  run.Status = WaitProcess(process);
  // Splits on '\n' only, and a trailing newline adds no empty last line: "a\nb\n" gives "a", "b",
  // while "a\n\nb" gives "a", "", "b". A '\r' stays part of its line.
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    run.Lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return run;
}

// The values of the lines that start with `prefix`, in their order.
std::vector<std::string> Values(const TChildRun& run, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& line : run.Lines) {
    // rfind(prefix, 0) can match only at position 0, so this is a prefix test; prefix "argv=" on
    // the line "argv=x" yields "x".
    if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
  }
  return out;
}

TEST(WindowsProcess, ChildReadsBackEveryArgumentUnchanged) {
  // The cases cover empty arguments, embedded quotes, backslashes trailing or next to quotes, and
  // non-ASCII UTF-8; each must come back byte for byte and in order.
  const std::vector<std::vector<std::string>> cases = {
      {"plain", "two words", "", "tab\there", "vtab\vhere"},
      {"", "", ""},
      {"say \"hi\"", "\"", "\"\"", "\"quoted at both ends\""},
      {"C:\\dir\\", "C:\\my dir\\", "a\\\\b", "\\\\server\\share\\", "\\"},
      {"back\\\"quote", "\\\\\"", "tail\\\\", "mid \\\" dle"},
      {"\xC3\xBCn\xC3\xAF c\xC3\xB6"
       "d\xC3\xA9 \xE2\x98\x83",
       "\xE6\x97\xA5\xE6\x9C\xAC"},
  };
  for (const auto& args : cases) {
    TChildRun run = RunChild(args);
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(Values(run, "argv="), args) << "first argument: " << args.front();
  }
}

TEST(WindowsProcess, ChildSeesTheWideEnvironmentBlockAsGiven) {
  // KV_SERVER_ONLY is set in the test's own environment and must not reach a child given an
  // explicit Env: the given list replaces the environment rather than adding to it.
  test::TScopedEnv serverOnly("KV_SERVER_ONLY", "x");
  const std::vector<std::string> given = {
      "KV_PLAIN=1",
      "KV_EMPTY=",
      "KV_WIDE=\xC3\xBCn\xC3\xAF \xE2\x98\x83 \xE6\x97\xA5\xE6\x9C\xAC",
      "KV_BLANKS= a  b ",
      "KV_EQUALS=a=b=c",
  };
  TLaunchOptions options;
  options.Env = given;
  std::vector<std::string> seen = Values(RunChild({}, options), "env=");
  for (const std::string& entry : given) {
    EXPECT_NE(std::find(seen.begin(), seen.end(), entry), seen.end()) << entry;
  }
  // rfind(..., 0) != 0 holds when the entry does not start with KV_SERVER_ONLY=.
  for (const std::string& entry : seen) EXPECT_NE(entry.rfind("KV_SERVER_ONLY=", 0), 0u);

  // Without an explicit environment the child gets the server's, changes
  // included.
  test::TScopedEnv wide("KV_SERVER_WIDE", "\xE2\x98\x83");
  // With no Env, the child inherits the current environment, including variables set after the
  // test started, such as the non-ASCII KV_SERVER_WIDE.
  seen = Values(RunChild({}), "env=");
  EXPECT_NE(std::find(seen.begin(), seen.end(), "KV_SERVER_ONLY=x"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "KV_SERVER_WIDE=\xE2\x98\x83"), seen.end());
}

TEST(WindowsProcess, VariableNamesIgnoreCase) {
  test::TScopedEnv var("KV_Mixed_Case", "1");
  EXPECT_EQ(GetEnvVar("KV_MIXED_CASE"), "1");
  ASSERT_TRUE(SetEnvVar("kv_mixed_case", "2"));
  EXPECT_EQ(GetEnvVar("KV_Mixed_Case"), "2");
  size_t entries = 0;
  for (const std::string& e : EnvironmentList()) {
    // Counts entries whose first 13 characters spell the name in any case and are followed by '=';
    // size > 14 also requires a non-empty value. Exactly one entry means setting the variable
    // under another case replaced it rather than adding a second.
    if (e.size() > 14 && e[13] == '=' && _strnicmp(e.c_str(), "KV_MIXED_CASE", 13) == 0) ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

TEST(WindowsProcess, ProgramIsFoundWithExeSuffixAndOnPath) {
  const std::string dir = std::string(KORVID_HELPER_DIR);
  TLaunchOptions bare;
  // The path has no suffix, and the launch must still find win_child.exe.
  bare.Program = dir + "/win_child";  // no ".exe"
  EXPECT_EQ(Values(RunChild({"x"}, bare), "argv="), std::vector<std::string>{"x"});

  // PATH holds only the helper directory, so the bare name can be found only there.
  test::TScopedEnv path("PATH", dir);
  TLaunchOptions searched;
  searched.Program = "win_child";
  searched.SearchPath = true;
  EXPECT_EQ(Values(RunChild({"y"}, searched), "argv="), std::vector<std::string>{"y"});

  TLaunchOptions missing;
  missing.Program = test::HelperPath("no_such_program.exe");
  // A missing program throws EOSError of kind NotFound, and its message names the program.
  try {
    LaunchProcess(missing);
    FAIL() << "started a program that is not there";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.Kind(), KOSErrorKind::NotFound);
    EXPECT_NE(std::string(e.what()).find("no_such_program.exe"), std::string::npos) << e.what();
  }
}

TEST(WindowsProcess, WorkDirIsTheChildsOnly) {
  const std::string own = CurrentDirectory();
  // The plain and the extended-length form must both put the child in the same directory, compared
  // without case; the test's own current directory must stay as it was.
  for (const char* dir : {"C:\\windows", "\\\\?\\C:\\windows"}) {
    TLaunchOptions options;
    options.WorkDir = dir;
    std::vector<std::string> cwd = Values(RunChild({}, options), "cwd=");
    ASSERT_EQ(cwd.size(), 1u);
    EXPECT_EQ(_stricmp(cwd[0].c_str(), "C:\\windows"), 0) << dir << " became " << cwd[0];
  }
  EXPECT_EQ(CurrentDirectory(), own);
}

TEST(WindowsProcess, ExitCodesAndEndingAProgram) {
  // An ordinary exit code comes back unchanged as the status.
  EXPECT_EQ(RunChild({"--exit=7"}).Status, 7);

  // Each way of ending reports 128 plus the signal number that stands for it: killing gives 137,
  // terminating 143, interrupting 130.
  struct TCase {
    bool NewSession;
    std::function<void(const TProcess&)> End;
    int64_t Status;
  } cases[] = {
      {false, [](const TProcess& p) { KillProcess(p); }, 128 + 9},
      {false, [](const TProcess& p) { EXPECT_TRUE(TerminateProcess(p)); }, 128 + 15},
      {true, [](const TProcess& p) { SignalProcess(p, KillSignal(), true); }, 128 + 9},
      {true, [](const TProcess& p) { SignalProcess(p, InterruptSignal(), false); }, 128 + 2},
  };
  for (const TCase& c : cases) {
    TPipeEnds out = CreatePipe();
    TLaunchOptions options;
    options.Program = test::HelperPath("win_child.exe");
    options.Args = {options.Program, "--hang"};
    options.StdOut = out.Write.Get();
    options.NewSession = c.NewSession;
    TProcess process = LaunchProcess(options);
    out.Write.Reset();
    // Waits up to 60 s for the pipe to become readable, so the ending below reaches a child that
    // is already running.
    ASSERT_TRUE(WaitReadable(out.Read.Get(), 60000)) << "the child never started";
    EXPECT_FALSE(HasExited(process));
    // Until the child ends, no status is available.
    EXPECT_EQ(PeekExitStatus(process), std::nullopt);
    c.End(process);
    EXPECT_TRUE(WaitExited(process));
    EXPECT_EQ(PeekExitStatus(process), c.Status);
    EXPECT_EQ(WaitProcess(process), c.Status);
    // Once WaitProcess has collected the status, a further try returns -1.
    EXPECT_EQ(TryWaitProcess(process), -1) << "collected twice";
    out.Read.Reset();
  }
}

TEST(WindowsProcess, SignalsWithoutAWindowsMeaningAreRefused) {
  TPipeEnds out = CreatePipe();
  TLaunchOptions options;
  options.Program = test::HelperPath("win_child.exe");
  options.Args = {options.Program, "--hang"};
  options.StdOut = out.Write.Get();
  TProcess process = LaunchProcess(options);
  out.Write.Reset();
  // STOP, CONT and USR1 have no Windows meaning: each is refused with EOSError and the child keeps
  // running, so it is killed afterwards.
  for (const char* name : {"STOP", "CONT", "USR1"}) {
    EXPECT_THROW(SignalProcess(process, *SignalNumber(name), false), EOSError) << name;
  }
  EXPECT_FALSE(HasExited(process));
  KillProcess(process);
  EXPECT_EQ(WaitProcess(process), 128 + 9);
  out.Read.Reset();
}

}  // namespace
}  // namespace korvid::platform
