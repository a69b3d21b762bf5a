// The korvidctl binary against the real server: each command's main path and
// its failures, as a user or a script sees them (output and exit status).
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "KorvidctlSupport.h"
#include "helpers/KvChildReport.h"
#include "rpc/Product.h"
#include "support/TerminalChild.h"

namespace korvid::test {
namespace {

namespace fs = std::filesystem;
using client::TJson;

// Every regular file beneath `root` with its content.
std::map<std::string, std::string> Tree(const std::string& root) {
  // Keys are paths relative to root in generic form with forward slashes, so trees compare alike
  // on Windows. Content is read in binary so bytes compare exactly. A missing root gives an empty
  // map, and directories never appear, so empty ones are invisible here.
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) {
      std::ifstream in(e.path(), std::ios::binary);
      files[fs::relative(e.path(), root).generic_string()] =
          std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return files;
}

class KorvidctlTest : public KorvidctlFixture {};

TEST_F(KorvidctlTest, InfoInTextAndJson) {
  TCtlResult text = Ctl({"info"});
  ASSERT_EQ(text.Code, 0) << text.Output;
  // Text output aligns values at a fixed column after the label.
  EXPECT_TRUE(Contains(text.Output, "server:      Korvid Server 11.2.13.8")) << text.Output;
  EXPECT_TRUE(Contains(text.Output, "scratch dir: " + Session())) << text.Output;
  EXPECT_TRUE(Contains(text.Output, "versions:    112.138")) << text.Output;

  // --json before the command gives the same facts as one JSON object.
  TCtlResult json = Ctl({"--json", "info"});
  ASSERT_EQ(json.Code, 0) << json.Output;
  TJson info = TJson::parse(json.Output);
  EXPECT_EQ(info["server"], "Korvid Server");
  EXPECT_EQ(info["protocol"], 1);
  EXPECT_EQ(info["platform"], rpc::kPlatformName);
  EXPECT_EQ(info["platformServed"], true);
  EXPECT_EQ(info["scratchDir"], Session());
}

TEST_F(KorvidctlTest, ExitStatusForUsageAndConnectionFailures) {
  const std::string wrong = Temp("wrong.txt");
  WriteFile(wrong, "not the password\n");
  const std::string port = std::to_string(Server().Port());
  struct TCase {
    std::vector<std::string> Args;
    int Code;
    std::string Text;
  };
  // Exit 1 goes with a failure at the server (wrong password). Exit 2 goes with usage errors: no
  // subcommand or an unknown one, port 0, get with only one path, and arguments to call that are
  // not JSON. Help exits 0.
  const TCase cases[] = {
      {{"--port", port, "--password-file", wrong, "info"}, 1, "Authentication failed"},
      {{"--port", port, "--password-file", passwordFile_}, 2, "A subcommand is required"},
      {{"--port", port, "--password-file", passwordFile_, "frobnicate"}, 2, "subcommand"},
      {{"--port", "0", "--password-file", passwordFile_, "info"}, 2, "--port"},
      {{"--port", port, "--password-file", passwordFile_, "get", "only-one"}, 2, "LOCAL"},
      {{"--port", port, "--password-file", passwordFile_, "call", "GetEnv", "{oops"},
       2,
       "not JSON"},
      {{"--help"}, 0, "sync"},
      {{"sync", "--help"}, 0, "--dry-run"},
  };
  for (const TCase& c : cases) {
    TCtlResult r = RunRaw(c.Args);
    // The last argument identifies the failing case.
    EXPECT_EQ(r.Code, c.Code) << c.Args.back() << ": " << r.Output;
    EXPECT_TRUE(Contains(r.Output, c.Text)) << r.Output;
  }
  // Nothing listens on the port once the server is gone.
  Server().Stop();
  // With the server stopped, the connection fails with exit 1 and names the address it tried.
  TCtlResult gone = RunRaw({"--port", port, "--password-file", passwordFile_, "info"});
  EXPECT_EQ(gone.Code, 1) << gone.Output;
  EXPECT_TRUE(Contains(gone.Output, "127.0.0.1:" + port)) << gone.Output;
}

TEST_F(KorvidctlTest, PassKeyFileAndEnvironment) {
  // The pass key of "secret" (the fixture's password) as the server's "g" writes it.
  const std::string passKey = Temp("korvid.passfile");
  WriteFile(passKey, "3390783F5781DA3E463250D8B5604D4B");
  const std::string port = std::to_string(Server().Port());
  // --passkey-file authenticates without any password being given.
  TCtlResult keyed = RunRaw({"--port", port, "--passkey-file", passKey, "info"});
  EXPECT_EQ(keyed.Code, 0) << keyed.Output;

  {
    TScopedEnv password("KORVID_PASSWORD", "secret");
    TCtlResult env = RunRaw({"--port", port, "info"});
    EXPECT_EQ(env.Code, 0) << env.Output;
    // "Secret" differs from the right password only in case, and exit 1 shows that the comparison
    // keeps case.
    password.Set("Secret");
    env = RunRaw({"--port", port, "info"});
    EXPECT_EQ(env.Code, 1) << env.Output;
  }

  // No password anywhere and no terminal: a usage error, not a hang.
  TCtlResult none = RunRaw({"--port", port, "info"});
  // Without a terminal korvidctl cannot prompt, so a missing password is a usage error, exit 2,
  // instead of a wait for input.
  EXPECT_EQ(none.Code, 2) << none.Output;
  EXPECT_TRUE(Contains(none.Output, "no password")) << none.Output;
}

TEST_F(KorvidctlTest, PasswordPromptOnATerminalIsNotEchoed) {
  KORVID_SKIP_WITHOUT_TERMINAL();
  const std::string port = std::to_string(Server().Port());
  TChildProcess tty({KORVIDCTL_BIN, {"--port", port, "info"}, "", true});
  // The prompt must appear before any input is written.
  ASSERT_TRUE(tty.WaitFor("Password: ")) << tty.Output();
  tty.Write("secret\n");
  ASSERT_TRUE(tty.WaitFor("scratch dir:")) << tty.Output();
  EXPECT_EQ(tty.WaitExit(), 0);
  // The typed password never shows in the captured terminal output, so it was not echoed.
  EXPECT_FALSE(Contains(tty.Output(), "secret")) << tty.Output();
}

TEST_F(KorvidctlTest, PutListGetKeepContentAndTimeStamps) {
  const std::string app = Temp("app");
  WriteFile(app + "/a.txt", "hello\n");
  std::string big(300000, '\0');
  // Byte i is i*31 mod 251, so for i = 9 it is 279 - 251 = 28. Zero bytes are included and the
  // pattern has no short period, so a dropped or shifted block shows in the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
  WriteFile(app + "/sub/b.bin", big);
  WriteFile(Temp("single.txt"), "one");
  const int64_t stampMs = 1600000000123;  // 2020-09-13, with milliseconds
  SetMtimeMs(app + "/a.txt", stampMs);

  // A directory and a file both land in proj, the directory under its own name as proj/app. "3
  // files" counts a.txt, sub/b.bin and single.txt.
  TCtlResult put = Ctl({"put", app, Temp("single.txt"), "proj"});
  ASSERT_EQ(put.Code, 0) << put.Output;
  EXPECT_TRUE(Contains(put.Output, "uploaded 3 files")) << put.Output;
  EXPECT_EQ(ReadFile(Session() + "proj/app/sub/b.bin"), big);
  EXPECT_EQ(ReadFile(Session() + "proj/single.txt"), "one");
  // Time stamps survive the upload to the millisecond.
  EXPECT_EQ(MtimeMs(Session() + "proj/app/a.txt"), stampMs);

  TCtlResult ls = Ctl({"ls", "proj"});
  ASSERT_EQ(ls.Code, 0) << ls.Output;
  // Plain ls prints one name per line, in sorted order, with directories marked by a trailing "/".
  EXPECT_EQ(ls.Output, "app/\nsingle.txt\n");
  TCtlResult longLs = Ctl({"ls", "-l", "proj/app/sub"});
  // 300000 / 1024 = 292.97, printed rounded as "293K".
  EXPECT_TRUE(Contains(longLs.Output, "293K")) << longLs.Output;
  EXPECT_TRUE(Contains(longLs.Output, "b.bin")) << longLs.Output;

  TCtlResult json = Ctl({"--json", "ls", "proj/app"});
  ASSERT_EQ(json.Code, 0) << json.Output;
  TJson listing = TJson::parse(json.Output);
  // "dir" is the listed directory's absolute path in the server's native form.
  EXPECT_EQ(listing["dir"], NativePath(Session() + "proj/app/"));
  ASSERT_EQ(listing["entries"].size(), 2u);
  EXPECT_EQ(listing["entries"][0]["name"], "a.txt");
  // Size 6 is the length of "hello\n".
  EXPECT_EQ(listing["entries"][0]["size"], 6);
  EXPECT_EQ(listing["entries"][1]["dir"], true);

  // Download into a directory: the remote name, content and time stamp.
  fs::create_directories(Temp("down"));
  // Into an existing directory the file keeps its remote name and time stamp.
  TCtlResult get = Ctl({"get", "proj/app/a.txt", Temp("down")});
  ASSERT_EQ(get.Code, 0) << get.Output;
  EXPECT_EQ(ReadFile(Temp("down/a.txt")), "hello\n");
  EXPECT_EQ(MtimeMs(Temp("down/a.txt")), stampMs);
  // A target that is not an existing directory names the copy itself.
  get = Ctl({"get", "proj/app/sub/b.bin", Temp("down/copy.bin")});
  ASSERT_EQ(get.Code, 0) << get.Output;
  EXPECT_EQ(ReadFile(Temp("down/copy.bin")), big);
}

TEST_F(KorvidctlTest, ProgressOnlyOnATerminal) {
  KORVID_SKIP_WITHOUT_TERMINAL();
  // 3 << 20 bytes is 3 MiB, shown as "3.0M".
  WriteFile(Temp("big.bin"), std::string(3 << 20, 'x'));
  TChildProcess tty({KORVIDCTL_BIN, CtlArgs({"put", Temp("big.bin"), "p/"}), "", true});
  EXPECT_EQ(tty.WaitExit(), 0) << tty.Output();
  // "% [" belongs to the progress bar, which is drawn only because the output is a terminal.
  EXPECT_TRUE(Contains(tty.Output(), "% [")) << tty.Output();
  EXPECT_TRUE(Contains(tty.Output(), "/3.0M")) << tty.Output();
  EXPECT_TRUE(Contains(tty.Output(), "uploaded 1 file (3.0M)")) << tty.Output();
  EXPECT_EQ(ReadFile(Session() + "p/big.bin").size(), 3u << 20);

  TCtlResult piped = Ctl({"put", Temp("big.bin"), "q/"});
  EXPECT_EQ(piped.Code, 0) << piped.Output;
  // Ctl's output is not a terminal, so there is no progress display and no "%" at all.
  EXPECT_FALSE(Contains(piped.Output, "%")) << piped.Output;
  EXPECT_EQ(ReadFile(Session() + "q/big.bin").size(), 3u << 20);
}

TEST_F(KorvidctlTest, MissingRemoteFilesFailWithoutLeavingDebris) {
  fs::create_directories(Temp("down"));
  WriteFile(Temp("down/keep.txt"), "old");
  // The local target exists already, so the failure must leave it alone. The server's error code
  // appears in parentheses.
  TCtlResult get = Ctl({"get", "nope.txt", Temp("down/keep.txt")});
  EXPECT_EQ(get.Code, 1) << get.Output;
  EXPECT_TRUE(Contains(get.Output, "Cannot open file")) << get.Output;
  EXPECT_TRUE(Contains(get.Output, "(error code 9)")) << get.Output;
  // The old file is untouched and no temporary file is left beside it.
  EXPECT_EQ(Tree(Temp("down")), (std::map<std::string, std::string>{{"keep.txt", "old"}}));

  // A missing remote directory fails with exit 1.
  TCtlResult ls = Ctl({"ls", "no/such/dir"});
  EXPECT_EQ(ls.Code, 1) << ls.Output;
  EXPECT_TRUE(Contains(ls.Output, "Directory does not exist")) << ls.Output;
  EXPECT_TRUE(Contains(ls.Output, "(error code 5)")) << ls.Output;

  // A missing local source fails with exit 1, and the message names the path.
  TCtlResult put = Ctl({"put", Temp("not-here")});
  EXPECT_EQ(put.Code, 1) << put.Output;
  EXPECT_TRUE(Contains(put.Output, Temp("not-here"))) << put.Output;
}

TEST_F(KorvidctlTest, RemoveAndCleanAndRestrictedModeRefusal) {
  WriteFile(Session() + "proj/a.txt", "a");
  WriteFile(Session() + "proj/x.log", "x");
  WriteFile(Session() + "proj/sub/y.log", "y");
  WriteFile(Session() + "proj/sub/b.txt", "b");

  // --mask limits rm -r to matching files at every depth, here x.log and sub/y.log, and leaves
  // other files and the directories in place.
  EXPECT_EQ(Ctl({"rm", "-r", "proj", "--mask", "*.log"}).Code, 0);
  EXPECT_EQ(Tree(Session() + "proj"),
            (std::map<std::string, std::string>{{"a.txt", "a"}, {"sub/b.txt", "b"}}));

  struct TCase {
    std::vector<std::string> Args;
    std::string Text;
  };
  // rm refuses a directory without -r. Absolute paths outside the session are refused by the
  // server in restricted mode, both for rm and as put's remote target.
  const TCase failures[] = {
      {{"rm", "proj/missing.txt"}, "no such remote file (error code 4)"},
      {{"rm", "proj/sub"}, "is a directory"},
      {{"rm", "-r", "proj/none"}, "no such remote directory (error code 5)"},
      // Absolute paths outside the session, in the host's own form.
      {{"rm", passwordFile_}, "running in restricted mode (error code 6)"},
      {{"put", passwordFile_, temp_.Path()}, "running in restricted mode (error code 6)"},
  };
  for (const TCase& c : failures) {
    TCtlResult r = Ctl(c.Args);
    EXPECT_EQ(r.Code, 1) << r.Output;
    EXPECT_TRUE(Contains(r.Output, c.Text)) << r.Output;
  }

  const std::string keep = Temp("keep.txt");
  WriteFile(keep, "proj/sub/b.txt\n");
  // The keep list names paths from the session root, so "proj/sub/b.txt" keeps sub/b.txt.
  // Everything else under proj, here a.txt, is removed.
  EXPECT_EQ(Ctl({"clean", "proj", "--keep-from", keep}).Code, 0);
  EXPECT_EQ(Tree(Session() + "proj"), (std::map<std::string, std::string>{{"sub/b.txt", "b"}}));

  EXPECT_EQ(Ctl({"rm", "proj/sub/b.txt"}).Code, 0);
  EXPECT_FALSE(fs::exists(Session() + "proj/sub/b.txt"));
  WriteFile(Session() + "proj/sub/c.txt", "c");
  // rm -r removes the directory itself as well as its contents.
  EXPECT_EQ(Ctl({"rm", "-r", "proj"}).Code, 0);
  EXPECT_FALSE(fs::exists(Session() + "proj"));
}

TEST_F(KorvidctlTest, SyncMovesOnlyChangesAndRemovesWhatIsGone) {
  const std::string src = Temp("src");
  // This makes 40 files, ten in each of d0 to d3 by i % 4. File i holds i*100 copies of one
  // letter, so f0.txt is empty and the sizes all differ.
  for (int i = 0; i < 40; ++i) {
    WriteFile(src + "/d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".txt",
              std::string(static_cast<size_t>(i * 100), static_cast<char>('a' + i % 26)));
  }
  WriteFile(src + "/top.txt", "top");
  WriteFile(src + "/.hidden", "h");
  // A remote leftover that is not in the local tree.
  WriteFile(Session() + "deploy/stale/old.txt", "stale");

  TCtlResult first = Ctl({"--json", "sync", src, "deploy"});
  ASSERT_EQ(first.Code, 0) << first.Output;
  TJson summary = TJson::parse(first.Output);
  // 42 is the 40 numbered files plus top.txt and .hidden, so hidden files are synced too.
  EXPECT_EQ(summary["uploaded"], 42);
  // The one removal is stale/old.txt.
  EXPECT_EQ(summary["removed"], 1);
  EXPECT_EQ(Tree(Session() + "deploy"), Tree(src));

  TCtlResult again = Ctl({"--json", "sync", src, "deploy"});
  ASSERT_EQ(again.Code, 0) << again.Output;
  summary = TJson::parse(again.Output);
  // Nothing changed locally, so the second run uploads nothing and counts all 42 as unchanged.
  EXPECT_EQ(summary["uploaded"], 0);
  EXPECT_EQ(summary["unchanged"], 42);
  EXPECT_EQ(summary["removed"], 0);

  // Same size, new content and time; one file deleted; one added; a file
  // where a directory was.
  WriteFile(src + "/top.txt", "TOP");
  // The size stays 3 bytes, while content and time stamp both differ from the remote copy; the dry
  // run must still call the file changed.
  SetMtimeMs(src + "/top.txt", MtimeMs(src + "/top.txt") + 5000);
  fs::remove(src + "/d1/f1.txt");
  WriteFile(src + "/new.txt", "new");
  fs::remove_all(src + "/d3");
  // d3 turns from a directory of ten files into a file of the same name.
  WriteFile(src + "/d3", "now a file");

  TCtlResult plan = Ctl({"sync", "--dry-run", src, "deploy"});
  ASSERT_EQ(plan.Code, 0) << plan.Output;
  EXPECT_TRUE(Contains(plan.Output, "upload  top.txt (changed, 3)")) << plan.Output;
  EXPECT_TRUE(Contains(plan.Output, "upload  new.txt (new, 3)")) << plan.Output;
  EXPECT_TRUE(Contains(plan.Output, "remove  d1/f1.txt")) << plan.Output;
  // --dry-run only prints the plan and changes nothing remotely.
  EXPECT_EQ(ReadFile(Session() + "deploy/top.txt"), "top");  // nothing changed yet

  TCtlResult third = Ctl({"--json", "sync", src, "deploy"});
  ASSERT_EQ(third.Code, 0) << third.Output;
  summary = TJson::parse(third.Output);
  EXPECT_EQ(summary["uploaded"], 3);  // top.txt, new.txt, d3
  // d3 held f3, f7, ..., f39, every i with i % 4 == 3, which is ten files; with d1/f1.txt that
  // makes 11.
  EXPECT_EQ(summary["removed"], 11);  // d1/f1.txt and the 10 files of d3
  EXPECT_EQ(Tree(Session() + "deploy"), Tree(src));
  // Uploads carry the local time stamp.
  EXPECT_EQ(MtimeMs(Session() + "deploy/top.txt"), MtimeMs(src + "/top.txt"));

  // Everything gone locally: the remote tree empties.
  fs::remove_all(src);
  fs::create_directories(src);
  ASSERT_EQ(Ctl({"sync", src, "deploy"}).Code, 0);
  EXPECT_TRUE(Tree(Session() + "deploy").empty());

  TCtlResult root = Ctl({"sync", src, "/"});
  // Syncing to the remote root "/" is a usage error, exit 2.
  EXPECT_EQ(root.Code, 2) << root.Output;
}

TEST_F(KorvidctlTest, RunProgramsWithArgumentsAndEnvironment) {
  const std::string prog = Temp("prog");
  // The platform's executable suffix is added so that the copied helper can be started.
  const std::string name = std::string("report") + KORVID_EXE_SUFFIX;
  fs::create_directories(prog);
  fs::copy_file(HelperPath("kv_child"), prog + "/" + name);
  ASSERT_EQ(Ctl({"sync", prog, "demo"}).Code, 0);

  // A variable set this way is read back by later env calls and reaches programs run afterwards,
  // as the report below shows.
  TCtlResult set = Ctl({"env", "KORVID_T1=from-server"});
  ASSERT_EQ(set.Code, 0) << set.Output;
  // A change is said to be server-wide.
  EXPECT_TRUE(Contains(set.Output, "set KORVID_T1 for every session")) << set.Output;
  TCtlResult get = Ctl({"env", "KORVID_T1"});
  EXPECT_EQ(get.Output, "from-server\n");
  TCtlResult all = Ctl({"--json", "env"});
  ASSERT_EQ(all.Code, 0) << all.Output;
  EXPECT_EQ(TJson::parse(all.Output)["KORVID_T1"], "from-server");

  fs::create_directories(Session() + "work");
  // The helper writes its report relative to its working directory, so with --cwd work it lands in
  // work/report.txt. The arguments include a space and embedded quotes.
  TCtlResult run = Ctl({"run", "--cwd", "work", "--env", "KORVID_T2=given", "demo/" + name,
                        "two words", "-x", "say \"hi\"", "--report=report.txt"});
  ASSERT_EQ(run.Code, 0) << run.Output;
  EXPECT_TRUE(Contains(run.Output, "started demo/" + name)) << run.Output;
  TKvChildReport r = TKvChildReport::Load(Session() + "work/report.txt");
  ASSERT_FALSE(r.Argv.empty());
  // Argv[0] is the program itself; every argument after it arrives whole, with spaces and quotes
  // unaltered.
  EXPECT_EQ(std::vector<std::string>(r.Argv.begin() + 1, r.Argv.end()),
            (std::vector<std::string>{"two words", "-x", "say \"hi\"", "--report=report.txt"}));
  for (const char* entry : {"KORVID_T1=from-server", "KORVID_T2=given"}) {
    EXPECT_NE(std::find(r.Env.begin(), r.Env.end(), entry), r.Env.end()) << entry;
  }
  // Both sides are made canonical so that links or a different spelling of the path do not matter.
  EXPECT_EQ(fs::canonical(r.Cwd), fs::canonical(Session() + "work"));
  // --env is for that run only: the server's environment has no KORVID_T2.
  EXPECT_EQ(Ctl({"env", "KORVID_T2"}).Output, "\n");

  // env -u removes a variable for every session; a second time it was not set.
  ASSERT_EQ(Ctl({"env", "KORVID_T3=gone soon"}).Code, 0);
  TCtlResult unset = Ctl({"env", "-u", "KORVID_T3"});
  EXPECT_EQ(unset.Code, 0) << unset.Output;
  EXPECT_TRUE(Contains(unset.Output, "unset KORVID_T3 for every session")) << unset.Output;
  // After the unset, the JSON listing no longer has the name.
  EXPECT_FALSE(TJson::parse(Ctl({"--json", "env"}).Output).contains("KORVID_T3"));
  TCtlResult again = Ctl({"env", "-u", "KORVID_T3"});
  // Unsetting a variable that is not set still exits 0, with a message saying so.
  EXPECT_EQ(again.Code, 0) << again.Output;
  EXPECT_TRUE(Contains(again.Output, "KORVID_T3 was not set")) << again.Output;
  // -u takes a name only, so NAME=VALUE is a usage error.
  EXPECT_EQ(Ctl({"env", "-u", "A=B"}).Code, 2);
  TCtlResult help = Ctl({"env", "--help"});
  EXPECT_TRUE(Contains(help.Output, "every session")) << help.Output;

  TCtlResult missing = Ctl({"run", "demo/none"});
  EXPECT_EQ(missing.Code, 1) << missing.Output;
  EXPECT_TRUE(Contains(missing.Output, "Could not find program")) << missing.Output;
  EXPECT_TRUE(Contains(missing.Output, "(error code 4)")) << missing.Output;
}

TEST_F(KorvidctlTest, CallAndMethodsSpeakJson) {
  WriteFile(Session() + "c/f.txt", "12345");
  // call takes the method name and its arguments as JSON. The answer has "result" and "out", here
  // Size 5 for "12345".
  TCtlResult hit = Ctl({"call", "FileExistsEx", R"({"Dir":"c","Name":"f.txt","Flags":0})"});
  ASSERT_EQ(hit.Code, 0) << hit.Output;
  TJson answer = TJson::parse(hit.Output);
  EXPECT_EQ(answer["result"], true);
  EXPECT_EQ(answer["out"]["Size"], 5);

  TCtlResult miss = Ctl({"call", "ListFilesEx", R"({"Dir":"none","Attr":511,"FilterList":null})"});
  ASSERT_EQ(miss.Code, 0) << miss.Output;
  answer = TJson::parse(miss.Output);
  // A missing directory gives a null result with exit 0, because the call itself worked.
  EXPECT_TRUE(answer["result"].is_null());

  TCtlResult unknown = Ctl({"call", "NoSuchMethod"});
  EXPECT_EQ(unknown.Code, 1) << unknown.Output;
  EXPECT_TRUE(Contains(unknown.Output, "Unknown method")) << unknown.Output;

  TCtlResult methods = Ctl({"--json", "methods"});
  ASSERT_EQ(methods.Code, 0) << methods.Output;
  TJson list = TJson::parse(methods.Output);
  ASSERT_TRUE(list.is_array());
  bool found = false;
  // Methods are listed with their names qualified by their class.
  for (const TJson& m : list) found = found || m["method"] == "TServerMethods.PutFileEx";
  EXPECT_TRUE(found);
}

TEST_F(KorvidctlTest, GdbRelaysRequestsAndStopsAtEndOfInput) {
  TChildProcess gdb({KORVIDCTL_BIN, CtlArgs({"gdb"}), "", false});
  // The relay needs the system's own debugger, found on the server's PATH.
  if (gdb.WaitExit(3000) && Contains(gdb.Output(), "Could not find program")) {
    GTEST_SKIP() << "no debugger on this system: " << gdb.Output();
  }
  // The front end's start-up output ends with the first prompt.
  ASSERT_TRUE(gdb.WaitFor("(gdb)\n")) << gdb.Output();
  gdb.Write("-gdb-version\n");
  ASSERT_TRUE(gdb.WaitFor("^done")) << gdb.Output();
  gdb.Write("-data-evaluate-expression 6*7\n");
  ASSERT_TRUE(gdb.WaitFor("^done,value=\"42\"")) << gdb.Output();
  // End of input ends the relay with exit 0.
  gdb.CloseInput();
  EXPECT_EQ(gdb.WaitExit(), 0) << gdb.Output();

  // Ctrl-C goes to the debugger as an interrupt; the relay goes on.
  TChildProcess relay({KORVIDCTL_BIN, CtlArgs({"gdb"}), "", false});
  ASSERT_TRUE(relay.WaitFor("(gdb)\n")) << relay.Output();
  // The signal is sent right after the first prompt, while no request is pending; the answer to
  // 1+1 that follows shows that the relay is still running.
  relay.Signal(SIGINT);
  relay.Write("-data-evaluate-expression 1+1\n");
  ASSERT_TRUE(relay.WaitFor("^done,value=\"2\"")) << relay.Output();
  relay.CloseInput();
  EXPECT_EQ(relay.WaitExit(), 0) << relay.Output();

  TCtlResult missing = Ctl({"gdb", "/no/such/debugger"});
  EXPECT_EQ(missing.Code, 1) << missing.Output;
  // An unknown debugger path ends with exit 1.
  EXPECT_TRUE(Contains(missing.Output, "(error code 7)")) << missing.Output;
}

TEST_F(KorvidctlTest, DebugStartsTheAgentOrSaysWhyNot) {
  // The agent is looked for beside the server executable.
  const fs::path agent = fs::path(KORVID_SERVER_BIN).parent_path() / "dbgagent32";
  TCtlResult r = Ctl({"--json", "debug"});
  if (fs::exists(agent)) {
    ASSERT_EQ(r.Code, 0) << r.Output;
    // On success the JSON reports the agent's port.
    EXPECT_GT(TJson::parse(r.Output)["port"].get<int>(), 0);
  } else {
    // No agent ships: said in plain words, with the file it looked for.
    EXPECT_EQ(r.Code, 1) << r.Output;
    EXPECT_TRUE(Contains(r.Output, "debug agent could not be started")) << r.Output;
    // The path in the server's own form (drive and backslashes on Windows).
    EXPECT_TRUE(Contains(r.Output, "dbgagent32")) << r.Output;
    EXPECT_TRUE(Contains(r.Output, "beside its own executable; no setting names another"))
        << r.Output;
    EXPECT_TRUE(Contains(r.Output, "korvidctl gdb")) << r.Output;
    EXPECT_TRUE(Contains(r.Output, "error code 7")) << r.Output;
  }
}

}  // namespace
}  // namespace korvid::test
