// Process.Run, Process.List and Process.Kill through the real server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "helpers/KvChildReport.h"
#include "support/ChildProcess.h"
#include "support/ServerFixture.h"
#include "util/Base64.h"

namespace korvid::test {
namespace {

using client::ECallError;
using client::TJson;

// Drives the server's process methods end to end through a client session opened as "alice", with
// a copy of the kv_child helper as the program to run. Watch makes one Process.Run call whose
// output callback, id 1, gathers the decoded standard output and error chunks, counts rounds and
// lets a test's own answer function reply with input, a stop request or nothing. The call's result
// is the program's exit status. List and Listed read Process.List fresh on each use. ReadLine
// returns a file's first line, or an empty string when the file cannot be read.
std::string ReadLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// What one Process.Run call saw.
struct TWatched {
  // Out and Err are every decoded chunk joined in arrival order; Rounds counts every callback
  // call, including calls that carry neither stream.
  std::string Out, Err;
  int Rounds = 0;
  TJson Reply;
};

class ProcessMethods : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    client_ = Server().OpenSession("alice");
    program_ = temp_.File("app");
    // The copy lives in temp_, so tests can look for program_ in reply texts and in the listed
    // CommandLine.
    std::filesystem::copy_file(HelperPath("kv_child"), program_);
  }

  // Runs the test child with `params`; `answer` decides each round's answer.
  TWatched Watch(const std::string& params, bool input = false,
                 std::function<std::optional<TJson>(const TJson&, TWatched&)> answer = {}) {
    TWatched w;
    client::TCallOptions options;
    // The key 1 matches the {"$callback", 1} marker in the parameters below; w is captured by
    // reference and the callback is only used during this Call. Returning nullopt gives no answer
    // for that round.
    options.Callbacks[1] = [&](const TJson& arg) -> std::optional<TJson> {
      ++w.Rounds;
      if (arg.contains("Out")) w.Out += *util::Base64Decode(arg["Out"].get<std::string>());
      if (arg.contains("Err")) w.Err += *util::Base64Decode(arg["Err"].get<std::string>());
      return answer ? answer(arg, w) : std::nullopt;
    };
    // A program ended by a signal reports 128 plus the signal number, as the cases below expect.
    TJson reply = client_
                      ->Call("Process.Run",
                             {{"Dir", ""},
                              {"Name", program_},
                              {"Params", params},
                              {"WorkDir", ""},
                              {"EnvList", nullptr},
                              {"Launcher", ""},
                              {"Input", input},
                              {"OutputCallback", {{"$callback", 1}}}},
                             options)
                      .Result;
    w.Reply = reply;
    return w;
  }

  TJson List() { return client_->Call("Process.List", TJson::object()).Result; }
  // Each call asks the server again, so polling it inside WaitFor sees the current list.
  bool Listed(int64_t id) {
    for (const auto& p : List()) {
      if (p["Id"] == id) return true;
    }
    return false;
  }

  TTempDir temp_;
  std::string program_;
  std::unique_ptr<client::TKorvidClient> client_;
};

TEST_F(ProcessMethods, RunPassesBothStreamsAndTheExitStatus) {
  struct {
    std::string Params;
    std::string Out, Err;
    int Status;
  } cases[] = {
      {"--out=one --err=two --out=three --exit=3", "one\nthree\n", "two\n", 3},
      {"--out=before --signal=15", "before\n", "", 128 + 15},
      {"--out-bytes=3000000 --err-bytes=70000", std::string(), std::string(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Params);
    TWatched w = Watch(c.Params);
    EXPECT_EQ(w.Reply, c.Status);
    // Only the third case has empty expected output and status 0, so only it takes the size
    // checks.
    if (c.Out.empty() && c.Status == 0) {
      // Large output arrives whole, in rounds of bounded size.
      EXPECT_EQ(w.Out.size(), 3000000u);
      EXPECT_EQ(w.Err.size(), 70000u);
      // 3000000 / 65536 is 45. If no round carries more than 64 KiB of standard output, at least
      // that many rounds are needed.
      EXPECT_GE(w.Rounds, 3000000 / (64 * 1024));
    } else {
      EXPECT_EQ(w.Out, c.Out);
      EXPECT_EQ(w.Err, c.Err);
    }
  }
  // A program that is not there is an error answer naming it.
  try {
    // No options are passed, so no callback is registered and the server's refusal surfaces as
    // ECallError.
    client_->Call("Process.Run", {{"Dir", ""},
                                  {"Name", temp_.File("none")},
                                  {"Params", ""},
                                  {"WorkDir", ""},
                                  {"EnvList", nullptr},
                                  {"Launcher", ""},
                                  {"Input", false},
                                  {"OutputCallback", {{"$callback", 1}}}});
    ADD_FAILURE() << "no error";
  } catch (const ECallError& e) {
    EXPECT_EQ(std::string(e.what()), "Could not find program, '" + temp_.File("none") + "'");
  }
  // A launcher cut at a NUL would run something else: refused with code 9.
  try {
    // The explicit length 17 keeps the NUL byte and "ignored" in the string. Without it the
    // launcher would end at "/bin/echo".
    client_->Call("Process.Run", {{"Dir", ""},
                                  {"Name", program_},
                                  {"Params", ""},
                                  {"WorkDir", ""},
                                  {"EnvList", nullptr},
                                  {"Launcher", std::string("/bin/echo\0ignored", 17)},
                                  {"Input", false},
                                  {"OutputCallback", {{"$callback", 1}}}});
    ADD_FAILURE() << "no error";
  } catch (const ECallError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Invalid launcher \"/bin/echo\\x00ignored\": it holds a NUL character at byte 9, "
              "which no program argument or environment entry may hold");
  }
  // LastError keeps the code of the last failed call, which here is the launcher refusal.
  EXPECT_EQ(client_->LastError().second, 9);
}

TEST_F(ProcessMethods, OutputArrivesWhileTheProgramStillRuns) {
  const std::string gate = temp_.File("gate");
  bool sawFirstBeforeGate = false;
  // The child prints "first" and then waits for the gate file. The answer creates that file only
  // after "first\n" has arrived while the file is still missing. This proves output came while the
  // program was still running.
  TWatched w = Watch("--out=first --wait-for=" + gate + " --out=second", false,
                     [&](const TJson&, TWatched& seen) -> std::optional<TJson> {
                       if (seen.Out == "first\n" && !std::filesystem::exists(gate)) {
                         sawFirstBeforeGate = true;
                         std::ofstream(gate) << "go";
                       }
                       return std::nullopt;
                     });
  EXPECT_TRUE(sawFirstBeforeGate);
  EXPECT_EQ(w.Out, "first\nsecond\n");
  EXPECT_EQ(w.Reply, 0);
}

TEST_F(ProcessMethods, InputReachesTheProgramAndItsEndIsSeen) {
  int sent = 0;
  // Input is true, so the server asks for input with WantInput. Rounds without that key get no
  // answer.
  TWatched w = Watch(
      "--echo-input --exit=4", true, [&](const TJson& arg, TWatched&) -> std::optional<TJson> {
        if (!arg.contains("WantInput")) return std::nullopt;
        ++sent;
        // The first request gets "hello\n". The second gets four bytes with a NUL inside and
        // InEnd, after which the child reports "input ended" on standard error.
        if (sent == 1) return TJson{{"In", util::Base64Encode("hello\n")}};
        if (sent == 2) {
          return TJson{{"In", util::Base64Encode(std::string("a\0b\n", 4))}, {"InEnd", true}};
        }
        return std::nullopt;
      });
  EXPECT_EQ(w.Out, std::string("hello\na\0b\n", 10));
  EXPECT_EQ(w.Err, "input ended\n");
  EXPECT_EQ(w.Reply, 4);
}

TEST_F(ProcessMethods, StopAndAFailedCallbackKillTheWholeProcessGroup) {
  // The same scenario runs twice. A Stop answer makes the call return 128 plus 9. A throwing
  // callback makes the Call itself throw ECallError.
  for (bool viaError : {false, true}) {
    SCOPED_TRACE(viaError ? "callback_error" : "Stop");
    const std::string pidFile = temp_.File(viaError ? "gc2" : "gc1");
    auto stopWhenReady = [&](const TJson&, TWatched&) -> std::optional<TJson> {
      // Nothing happens until the child has written the grandchild's pid file, so the grandchild
      // exists before the stop.
      if (!std::filesystem::exists(pidFile)) return std::nullopt;
      if (viaError) throw std::runtime_error("client gives up");
      return TJson{{"Stop", true}};
    };
    if (viaError) {
      EXPECT_THROW(Watch("--grandchild=" + pidFile + " --sleep=120000", false, stopWhenReady),
                   ECallError);
    } else {
      EXPECT_EQ(Watch("--grandchild=" + pidFile + " --sleep=120000", false, stopWhenReady).Reply,
                128 + 9);
    }
    const std::string grandchild = ReadLine(pidFile);
    ASSERT_FALSE(grandchild.empty());
    // The grandchild is not the server's direct child, so its death shows that the whole process
    // group was ended. The empty list shows the server dropped the entry.
    EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(grandchild); }));
    EXPECT_TRUE(List().empty());
  }
}

TEST_F(ProcessMethods, ListShowsRunningProgramsAndKillSignalsOnlyThose) {
  // The plain Run method returns true at once and puts the pid in Out while the program keeps
  // sleeping.
  client::TCallReply run = client_->Call("Run", {{"Dir", ""},
                                                 {"Name", program_},
                                                 {"Params", "--sleep=120000"},
                                                 {"WorkDir", ""},
                                                 {"EnvList", nullptr},
                                                 {"Launcher", ""},
                                                 {"UserName", "u"},
                                                 {"ListenerCallback", nullptr}});
  ASSERT_EQ(run.Result, true);
  const int64_t pid = run.Out["Pid"];
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(ProcessAlive(pid));

  auto bob = Server().OpenSession("bob");
  // Bob's session sees the program Alice started.
  TJson list = bob->Call("Process.List", TJson::object()).Result;  // every session's programs
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["Id"], pid);
  EXPECT_EQ(list[0]["Session"], "alice");
  EXPECT_EQ(list[0]["How"], "TServerMethods.Run");
  EXPECT_NE(list[0]["CommandLine"].get<std::string>().find(program_), std::string::npos);
  EXPECT_GT(list[0]["StartTime"].get<int64_t>(), 1700000000);

  struct {
    int64_t Id;
    std::string Signal;
    std::string Error;
  } refused[] = {
      {1, "TERM", "No program with id 1 was started by this server"},
      {pid + 100000, "KILL",
       "No program with id " + std::to_string(pid + 100000) + " was started by this server"},
      {pid, "BOGUS", "Unknown signal \"BOGUS\""},
      {pid, std::string("TERM\0X", 6), "Unknown signal \"TERM\\x00X\""},
      {pid, "0", "Unknown signal \"0\""},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.Signal);
    try {
      bob->Call("Process.Kill", {{"Id", r.Id}, {"Signal", r.Signal}});
      ADD_FAILURE() << "no error";
    } catch (const ECallError& e) {
      EXPECT_EQ(std::string(e.what()), r.Error);
    }
  }
  EXPECT_TRUE(ProcessAlive(pid));
  // The "SIG" prefixed name is accepted and ends the program. The wait then needs both its absence
  // from the list and its death.
  EXPECT_EQ(bob->Call("Process.Kill", {{"Id", pid}, {"Signal", "SIGTERM"}}).Result, true);
  EXPECT_TRUE(WaitFor([&] { return !Listed(pid) && !ProcessAlive(pid); }));
}

TEST_F(ProcessMethods, RefusedBeforeTheChallengeExchangeAndListedAfterServerMethods) {
  // Connect skips the challenge exchange. Process.List is refused, but Admin.ListMethods still
  // answers.
  auto stranger = Server().Connect();
  try {
    stranger->Call("Process.List", TJson::object());
    ADD_FAILURE() << "no error";
  } catch (const ECallError& e) {
    EXPECT_EQ(std::string(e.what()), "Unauthorized user, all server requests are ignored");
  }
  TJson methods = stranger->Call("Admin.ListMethods", TJson::object()).Result;
  std::vector<std::string> extensions;
  bool seenExtension = false;
  for (const auto& m : methods) {
    std::string alias = m["method"];
    // The rfind at position 0 tests for a prefix. Once any alias outside TServerMethods has been
    // seen, no later TServerMethods alias may follow.
    bool server = alias.rfind("TServerMethods.", 0) == 0;
    EXPECT_FALSE(server && seenExtension) << alias << " after an extension";
    if (!server) seenExtension = true;
    // Process aliases are collected in listed order, so the comparison also checks their order.
    if (alias.rfind("Process.", 0) == 0) extensions.push_back(alias);
  }
  EXPECT_EQ(extensions, (std::vector<std::string>{"Process.Run", "Process.RunTerminal",
                                                  "Process.List", "Process.Kill"}));
}

}  // namespace
}  // namespace korvid::test
