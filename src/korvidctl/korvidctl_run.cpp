// korvidctl run, debug, gdb: starting deployed programs, the debug agent and
// an interactive relay to a debugger front end on the server.
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>

#include "client/Format.h"
#include "client/MiConsole.h"
#include "korvidctl/korvidctl_common.h"
#include "korvidctl/korvidctl_procs.h"
#include "platform/Terminal.h"

namespace korvid::ctl {

namespace {

// ---- run ----

struct TRunArgs {
  std::string Cwd;
  std::vector<std::string> Env;
  bool ClearEnv = false;
  std::string Launcher;
  bool Wait = false;
  bool Stdin = false;
  bool Terminal = false;
};

// Run, with a program that is a directory named as such.
TJson CallRun(TKorvidClient& session, const std::string& program, const TJson& params,
              const std::string& what) {
  try {
    return CallChecked(session, "Run", params, what);
  } catch (const client::ERemoteFailure& e) {
    if (IsTrue(session.Call("DirExists", {{"Directory", program}}).Result)) {
      throw EFailure(what + ": " + program + " is a directory on the server, not a program");
    }
    throw;
  }
}

int Run(TContext& ctx, const TRunArgs& args, const std::vector<std::string>& command) {
  if (command.empty()) throw EUsage("run needs a PROGRAM");
  for (const std::string& kv : args.Env) {
    if (kv.find('=') == std::string::npos || kv.front() == '=') {
      throw EUsage("--env wants NAME=VALUE, got '" + kv + "'");
    }
  }
  auto session = ctx.Open();
  TJson envList = nullptr;
  if (!args.Env.empty() || args.ClearEnv) {
    // The list the server takes is the program's whole environment: start
    // from the server's own unless told otherwise, then apply --env.
    std::vector<std::pair<std::string, std::string>> vars;
    if (!args.ClearEnv) {
      client::TCallReply reply = session->Call("GetEnvEx", TJson::object());
      if (reply.Result.is_null()) throw client::LastFailure(*session, "run: read environment");
      vars = client::ParseEnvPairs(reply.Result);
    }
    for (const std::string& kv : args.Env) {
      const std::string name = kv.substr(0, kv.find('='));
      const std::string value = kv.substr(kv.find('=') + 1);
      bool replaced = false;
      for (auto& [n, v] : vars) {
        if (n == name) {
          v = value;
          replaced = true;
        }
      }
      if (!replaced) vars.emplace_back(name, value);
    }
    envList = TJson::array();
    for (auto& [n, v] : vars) envList.push_back(n + "=" + v);
  }
  const std::string program = command.front();
  const std::vector<std::string> rest(command.begin() + 1, command.end());
  if (args.Terminal && !args.Wait)
    throw EUsage("run -t runs the program on a terminal: add --wait");
  if (args.Wait) {
    return RunWaiting(ctx, *session,
                      {{"Dir", ""},
                       {"Name", program},
                       {"Params", client::JoinArguments(rest)},
                       {"WorkDir", args.Cwd},
                       {"EnvList", envList},
                       {"Launcher", args.Launcher}},
                      args.Stdin, args.Terminal);
  }
  TJson out = CallRun(*session, program,
                      {{"Dir", ""},
                       {"Name", program},
                       {"Params", client::JoinArguments(rest)},
                       {"WorkDir", args.Cwd},
                       {"EnvList", envList},
                       {"Launcher", args.Launcher},
                       {"UserName", ""},
                       {"ListenerCallback", nullptr}},
                      "run " + program);
  const int64_t pid = out.value("Pid", int64_t{0});
  if (ctx.Options.Json) {
    PrintJson({{"program", program}, {"pid", pid}});
  } else if (!ctx.Options.Quiet) {
    std::cout << "started " << program;
    if (pid > 0) std::cout << " (pid " << pid << ")";
    std::cout << "\n";
  }
  return kExitOk;
}

// ---- debug ----

// Code of a program or agent that could not be started.
constexpr int kErrCannotStartAgent = 7;

int Debug(TContext& ctx, int clientId) {
  auto session = ctx.Open();
  client::TCallReply reply = session->Call(
      "Debug", {{"UserName", ""}, {"Proc32", true}, {"SocketId", 0}, {"ClientId", clientId}});
  if (!IsTrue(reply.Result)) {
    client::ERemoteFailure failure = client::LastFailure(*session, "debug");
    if (failure.Code() != kErrCannotStartAgent) throw failure;
    // The server's text names the agent's file; say what that means.
    auto [text, code] = session->LastError();
    const std::string head = "Unable to create process: ";
    const std::string file = text.rfind(head, 0) == 0 ? text.substr(head.size()) : text;
    throw EFailure("debug: the server's debug agent could not be started (" + file +
                   "). The server starts the file dbgagent32 (dbgagent64 for 64-bit programs) "
                   "beside its own executable; no setting names another, and none ships with "
                   "this project. Put a debug agent there, or debug with 'korvidctl gdb'. "
                   "(server: " +
                   text + ", error code " + std::to_string(code) + ")");
  }
  const int port = reply.Out.value("Port", 0);
  const int id = reply.Out.value("Id", 0);
  if (ctx.Options.Json) {
    PrintJson({{"port", port}, {"id", id}});
  } else {
    std::cout << "debug agent running: port " << port << ", id " << id << "\n";
  }
  return kExitOk;
}

// ---- gdb ----

struct TGdbArgs {
  bool Lldb = false;
  // Console commands in, the console's view out (client/MiConsole).
  bool Console = false;
  std::string Launcher;
  int LingerMs = 200;
};

// GDBStart's capability bit of the Android front end.
constexpr int64_t kCapabilityAndroid = 0x2000;
// The token of the relay's own requests: their results are not shown.
const char* const kRelayToken = "770077";
const char* const kInterruptRequest = "-exec-interrupt";
// Lets GDB take requests, -exec-interrupt among them, while the debuggee runs.
const char* const kAsyncRequest = "-gdb-set mi-async on";
// A request without effect whose reply carries what the front end wrote
// before it, with a token of its own (hidden like the relay's token).
const char* const kNudgeToken = "7700771";
const char* const kNudgeRequest = "7700771-gdb-show mi-async";
// How often a running debuggee's front end is nudged.
constexpr std::chrono::milliseconds kNudgeInterval{150};
// Nudges without a reply beyond which they go only this often.
constexpr int64_t kNudgesAtOnce = 8;
constexpr std::chrono::milliseconds kSlowNudgeInterval{2000};

// The relay's view of the replies, shared with its reply reader.
struct TReplyState {
  std::mutex Lock;
  std::condition_variable Changed;
  int64_t Results = 0;       // result records ("^done", "^error", ...): one per request
  int64_t Errors = 0;        // "^error" results of the user's requests
  int64_t NudgeResults = 0;  // results of the relay's nudges
  bool Running = false;      // the debuggee runs: its "*stopped" record is still due
  bool Greeted = false;      // the front end's start-up reply has come
  std::chrono::steady_clock::time_point Last = std::chrono::steady_clock::now();
  bool Done = false;
  std::atomic<bool> Stopping{false};
  std::string Error;
};

// A record line without its leading token digits.
std::string_view Untokened(std::string_view line) {
  size_t digits = 0;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
  return line.substr(digits);
}

// Takes note of one reply's records; returns the text to show (results of
// the relay's own requests left out).
std::string NoteReply(const std::string& text, TReplyState& state) {
  std::string shown;
  // A prompt inside the reply separates the replies of two requests; it is
  // shown only between lines that are shown (the relay's own replies and a
  // final prompt leave none).
  std::string prompt;
  bool shownSincePrompt = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    std::string line = text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    pos = eol == std::string::npos ? text.size() : eol + 1;
    const bool own = line.rfind(kRelayToken, 0) == 0;
    std::string_view record = Untokened(line);
    if (record.substr(0, 1) == "^") {
      ++state.Results;
      if (line.rfind(kNudgeToken, 0) == 0) ++state.NudgeResults;
      if (record.substr(0, 8) == "^running") state.Running = true;
      if (!own && record.substr(0, 6) == "^error") ++state.Errors;
    } else if (record.substr(0, 8) == "*running") {
      state.Running = true;
    } else if (record.substr(0, 8) == "*stopped") {
      state.Running = false;
    }
    if (own) continue;
    if (line.rfind("(gdb)", 0) == 0 && line.find_first_not_of(" \r", 5) == std::string::npos) {
      if (shownSincePrompt) prompt = line;
      shownSincePrompt = false;
      continue;
    }
    if (!prompt.empty()) shown += prompt + "\n";
    prompt.clear();
    shown += line + "\n";
    shownSincePrompt = true;
  }
  return shown;
}

// Reads replies of kernel `id` on its own session and prints them until the
// kernel is stopped.
void PrintReplies(std::unique_ptr<TKorvidClient> session, int32_t id, TReplyState* state,
                  bool console) {
  std::string error;
  bool started = false;
  try {
    for (;;) {
      client::TCallReply reply = session->Call("GDBGetReply", {{"Id", id}});
      if (!IsTrue(reply.Result)) {
        if (!state->Stopping) {
          client::TCallReply why =
              session->Call("GDBGetLastError", {{"Id", id}, {"ReadError", true}});
          error = (started ? "reading replies: no reply: " : "the debugger did not start: ") +
                  (why.Result.is_string() ? why.Result.get<std::string>() : "");
        }
        break;
      }
      started = true;
      std::lock_guard lock(state->Lock);
      state->Greeted = true;
      std::string text = NoteReply(reply.Out.value("Reply", ""), *state);
      if (console) {
        std::cout << client::ConsoleText(text) << "(gdb) " << std::flush;
      } else if (!text.empty()) {
        std::cout << text << "(gdb)" << std::endl;
      }
      state->Last = std::chrono::steady_clock::now();
      state->Changed.notify_all();
    }
  } catch (const std::exception& e) {
    error = std::string("reading replies: ") + e.what();
  }
  std::lock_guard lock(state->Lock);
  state->Done = true;
  state->Error = error;
  state->Changed.notify_all();
}

// Relays requests in step with their replies, as the debugger does when it
// reads a script: the next request goes once the last one is answered and
// the debuggee has stopped. Ctrl-C and a typed -exec-interrupt go at once.
class TGdbRelay {
 public:
  TGdbRelay(TKorvidClient& session, int32_t id, bool miInterrupt, TReplyState& state,
            bool console = false)
      : session_(session), id_(id), miInterrupt_(miInterrupt), console_(console), state_(state) {}

  // Stops a running debuggee: GDB's own interrupt over the machine
  // interface where it has one, else the kernel's interrupt.
  void Interrupt() {
    if (miInterrupt_) {
      Send(std::string(kRelayToken) + kInterruptRequest);
    } else {
      session_.Call("GDBInterrupt", {{"Id", id_}, {"Pid", -1}});
    }
  }

  // A front end that runs the debuggee asynchronously writes output after
  // its prompt (the debuggee's, its stop record), and a reply ends only at a
  // prompt at the very end of what was read: that output would wait in the
  // kernel until the next request. While the debuggee runs or a result is
  // due, requests of the relay's own bring it out.
  void Nudge() {
    if (!miInterrupt_) return;
    const auto now = std::chrono::steady_clock::now();
    {
      std::lock_guard lock(state_.Lock);
      if (state_.Done || (!state_.Running && state_.Results >= sent_)) return;
      // A nudge's own reply may be held up by output after its prompt: more
      // go, but few at a time, so that a front end that reads nothing now
      // does not get a pile of them.
      const bool many = nudges_ - state_.NudgeResults >= kNudgesAtOnce;
      if (now - lastNudge_ < (many ? kSlowNudgeInterval : kNudgeInterval)) return;
    }
    lastNudge_ = now;
    if (Send(kNudgeRequest)) ++nudges_;
  }

  bool Send(const std::string& line) {
    client::TCallReply answer = session_.Call("GDBSendRequest", {{"Id", id_}, {"Request", line}});
    if (IsTrue(answer.Result)) {
      std::lock_guard lock(state_.Lock);
      ++sent_;
      return true;
    }
    client::TCallReply why = session_.Call("GDBGetLastError", {{"Id", id_}, {"ReadError", false}});
    std::cerr << "korvidctl gdb: request not sent: "
              << (why.Result.is_string() ? why.Result.get<std::string>() : "") << "\n";
    return false;
  }

  // Relays standard input, a request per line, until its end.
  void RelayInput() {
    std::string pending;
    char buf[4096];
    for (;;) {
      if (platform::TakeInterrupt()) Interrupt();
      if (ReaderDone()) return;  // the front end is gone: nothing to relay to
      Nudge();
      if (!platform::WaitStdinReadable(100)) continue;
      int64_t n = platform::ReadStdin(buf, sizeof buf);
      if (n == 0) break;
      pending.append(buf, static_cast<size_t>(n));
      for (size_t eol = pending.find('\n'); eol != std::string::npos; eol = pending.find('\n')) {
        std::string line = pending.substr(0, eol);
        pending.erase(0, eol + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        SendInStep(line);
      }
    }
    if (!pending.empty()) SendInStep(pending);
  }

  // After the end of input: every request's result is due, and so is the
  // stop of a running debuggee; then the replies may trail on for the
  // linger time. Ctrl-C interrupts a running debuggee; a second one ends
  // the wait.
  void WaitForDueReplies(std::chrono::milliseconds linger) {
    if (!WaitInStep(true)) return;
    std::unique_lock lock(state_.Lock);
    while (!state_.Done && std::chrono::steady_clock::now() - state_.Last < linger) {
      state_.Changed.wait_for(lock, std::chrono::milliseconds(20));
    }
  }

 private:
  bool ReaderDone() {
    std::lock_guard lock(state_.Lock);
    return state_.Done;
  }

  void SendInStep(const std::string& typed) {
    const std::string line = console_ ? client::ConsoleRequest(typed) : typed;
    if (console_ && line.empty()) return;
    if (Untokened(line).substr(0, 15) != kInterruptRequest) WaitInStep(false);
    if (!ReaderDone()) Send(line);
  }

  // Waits until every request sent is answered and the debuggee stopped.
  // False when the wait was given up: the reader ended, a second Ctrl-C
  // (when `interruptible`), or no reply for a minute while results are
  // missing (a front end that died).
  bool WaitInStep(bool interruptible) {
    int interrupts = 0;
    std::unique_lock lock(state_.Lock);
    for (;;) {
      if (state_.Done) return false;
      if (state_.Greeted && state_.Results >= sent_ && !state_.Running) return true;
      if (platform::TakeInterrupt()) {
        if (interruptible && ++interrupts > 1) return false;
        lock.unlock();
        Interrupt();
        lock.lock();
        continue;
      }
      const bool missing = state_.Results < sent_ || !state_.Greeted;
      if (missing && std::chrono::steady_clock::now() - state_.Last >= std::chrono::seconds(60)) {
        return false;
      }
      state_.Changed.wait_for(lock, std::chrono::milliseconds(50));
      lock.unlock();
      Nudge();
      lock.lock();
    }
  }

  TKorvidClient& session_;
  int32_t id_;
  bool miInterrupt_;
  bool console_;
  TReplyState& state_;
  int64_t sent_ = 0;  // guarded by state_.Lock
  std::chrono::steady_clock::time_point lastNudge_{};
  int64_t nudges_ = 0;  // nudges sent (only the main thread sends)
};

// Checks that an LLDB machine-interface front end (lldb-mi) is in the
// server's PATH. Without one the server's LLDB kernel starts its fall-back
// front end (gdb), which then refuses LLDB's arguments: the user would read
// gdb's complaint instead of learning that no LLDB front end is there.
void CheckLldbFrontEnd(TKorvidClient& session) {
  TJson path = session.Call("GetEnv", {{"Name", "PATH"}}).Result;
  const std::string dirs = path.is_string() ? path.get<std::string>() : "";
  const bool windows = dirs.find(';') != std::string::npos || dirs.find('\\') != std::string::npos;
  const char sep = windows ? ';' : ':';
  std::vector<std::string> looked;
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(sep, start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;
    const std::string candidate = dir + (windows ? "\\lldb-mi.exe" : "/lldb-mi");
    looked.push_back(candidate);
    if (IsTrue(session.Call("FileExists", {{"Path", candidate}}).Result)) return;
  }
  std::string where;
  for (const std::string& l : looked) where += (where.empty() ? "" : ", ") + l;
  throw EFailure(
      "gdb --lldb: no LLDB front end found on the server: looked for lldb-mi in its "
      "PATH (" +
      (where.empty() ? std::string("PATH is empty") : where) +
      "). Install lldb-mi there, or give a debugger's path: korvidctl gdb PATH");
}

int Gdb(TContext& ctx, const TGdbArgs& args) {
  auto session = ctx.Open();
  if (args.Lldb && args.Launcher.empty()) CheckLldbFrontEnd(*session);
  auto replies = ctx.Open();
  // GDBGetReply waits for as long as the debuggee runs without a word.
  replies->SetIoTimeout(0);
  TJson out = CallChecked(
      *session, "GDBStart",
      {{"LauncherPath", args.Launcher}, {"PrepCommandId", 0}, {"KernelType", args.Lldb ? 2 : 0}},
      "gdb: start " + (args.Launcher.empty() ? std::string("debugger") : args.Launcher));
  const int32_t id = out.value("Id", 0);
  const bool android = (out.value("Capabilities", int64_t{0}) & kCapabilityAndroid) != 0;
  if (!ctx.Options.Quiet && platform::IsTerminal(platform::KStdStream::In)) {
    std::cerr << "korvidctl gdb: kernel " << id
              << (args.Console ? " started; type debugger commands"
                               : " started; type machine-interface requests")
              << ", Ctrl-C interrupts, Ctrl-D ends\n";
  }
  TReplyState state;
  // GDB (switched to asynchronous runs) and LLDB take -exec-interrupt while
  // the debuggee runs; the Android front end gets the kernel's interrupt.
  TGdbRelay relay(*session, id, !android, state, args.Console);
  platform::CatchInterrupt();
  std::string failure;
  std::thread reader;
  try {
    reader = std::thread(PrintReplies, std::move(replies), id, &state, args.Console);
    if (!args.Lldb && !android) relay.Send(std::string(kRelayToken) + kAsyncRequest);
    relay.RelayInput();
    relay.WaitForDueReplies(std::chrono::milliseconds(args.LingerMs));
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // End of input: stopping the kernel also ends the reply reader's wait.
  state.Stopping = true;
  try {
    session->Call("GDBStop", {{"Id", id}});
  } catch (const std::exception& e) {
    if (failure.empty()) failure = e.what();
  }
  if (reader.joinable()) reader.join();
  if (!failure.empty()) throw EFailure("gdb: " + failure);
  if (!state.Error.empty()) throw EFailure("gdb: " + state.Error);
  if (state.Errors > 0) {
    std::cerr << "korvidctl gdb: " << state.Errors << " request(s) answered ^error\n";
    return kExitFailure;
  }
  return kExitOk;
}
}  // namespace

void AddRunCommands(CLI::App& app, TContext& ctx) {
  auto runArgs = std::make_shared<TRunArgs>();
  CLI::App* run = app.add_subcommand("run", "Start a deployed program on the server");
  run->add_option("--cwd", runArgs->Cwd, "working directory (default: the program's directory)");
  run->add_option("--env", runArgs->Env,
                  "NAME=VALUE for this run only, repeatable: the program's environment is the "
                  "server's with these added; the server's own stays as it is")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  run->add_flag("--clear-env", runArgs->ClearEnv,
                "start with an empty environment (only the --env variables)");
  run->add_option("--launcher", runArgs->Launcher,
                  "command that wraps the program; %debuggee% marks where it goes");
  run->add_flag("--wait", runArgs->Wait,
                "wait for the program: its output comes here as it is produced, and its exit "
                "status is korvidctl's");
  run->add_flag("-t,--tty", runArgs->Terminal,
                "with --wait: run the program on a pseudo-terminal on the server (as ssh -t): it "
                "sees a terminal of this one's size, standard input goes to it, Ctrl-C reaches it "
                "as SIGINT");
  run->add_flag("--stdin", runArgs->Stdin,
                "with --wait: pass standard input to the program (its end closes the program's)");
  auto command = std::make_shared<std::vector<std::string>>();
  run->add_option("PROGRAM ARGS", *command, "remote program, then its arguments")->required();
  run->positionals_at_end();
  run->description("Start a deployed program on the server: run [OPTIONS] PROGRAM [ARGS...]");
  run->footer(
      "PROGRAM is a remote path (relative paths are beneath the session scratch "
      "directory); the options come before it, everything after it goes to the program (\"--\" "
      "ends the options, too). "
      "Without --wait the program starts detached and its process id is printed; its output "
      "is not returned. With --wait, Ctrl-C or a lost connection kills the program and its "
      "process group; the exit status is the program's (128+N after signal N, 130 after "
      "Ctrl-C).");
  SetAction(run, [&ctx, runArgs, command] {
    if (runArgs->Stdin && !runArgs->Wait) throw EUsage("--stdin needs --wait");
    return Run(ctx, *runArgs, *command);
  });

  auto clientId = std::make_shared<int>(0);
  CLI::App* debug = app.add_subcommand(
      "debug", "Start the debug agent for this client and print its port and id");
  debug->add_option("--client-id", *clientId, "client id: one agent runs per client id and address")
      ->capture_default_str();
  SetAction(debug, [&ctx, clientId] { return Debug(ctx, *clientId); });

  auto gdbArgs = std::make_shared<TGdbArgs>();
  CLI::App* gdb = app.add_subcommand(
      "gdb", "Relay a debugger front end on the server in machine-interface mode");
  gdb->add_flag("--lldb", gdbArgs->Lldb, "an LLDB kernel (replies end with \"(gdb)\")");
  gdb->add_flag("--console", gdbArgs->Console,
                "console mode for a person at a terminal: lines are commands in the debugger's "
                "console language (break main, run, bt; a line starting with - is still a "
                "machine-interface request), and replies show what its console would show");
  gdb->add_option("--linger", gdbArgs->LingerMs,
                  "at the end of input, once every reply due has come (results of all "
                  "requests, the stop of a running program), relay until none came for this "
                  "many ms")
      ->capture_default_str();
  gdb->add_option("LAUNCHER", gdbArgs->Launcher,
                  "front-end executable on the server (default: the configured debugger)");
  gdb->footer(
      "Each line read from standard input is one request; each reply is printed "
      "followed by a \"(gdb)\" line. Ctrl-C interrupts the debuggee. A request goes once "
      "the previous one is answered and the debuggee has stopped. The end of input waits for "
      "the replies "
      "still due, then stops the debugger; Ctrl-C while waiting interrupts a running "
      "debuggee, a second one stops waiting. Exit status 1 when a request answered ^error.");
  SetAction(gdb, [&ctx, gdbArgs] { return Gdb(ctx, *gdbArgs); });
}

}  // namespace korvid::ctl
