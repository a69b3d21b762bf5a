// korvidctl run, debug, gdb: starting deployed programs, the debug agent and
// an interactive relay to a debugger front end on the server.
#include <condition_variable>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "client/Format.h"
#include "client/korvidctl_common.h"
#include "platform/Terminal.h"

namespace korvid::ctl {

namespace {

// ---- run ----

struct TRunArgs {
  std::string Cwd;
  std::vector<std::string> Env;
  bool ClearEnv = false;
  std::string Launcher;
};

// Every --env entry is checked before a session is opened, so a bad entry costs no connection.
// EnvList stays null unless --env or --clear-env is given.
int Run(TContext& ctx, const TRunArgs& args, const std::vector<std::string>& command) {
  if (command.empty()) throw EUsage("run needs a PROGRAM");
  for (const std::string& kv : args.Env) {
    // Rejects entries with no '=' or with an empty name. An empty entry fails on the first test,
    // so front() never sees an empty string. "A=" is accepted with an empty value, and "A=B=C"
    // splits at the first '=' into name A and value "B=C".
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
      // The server's current environment is the base list. A null result counts as failure, and
      // LastFailure asks the session for the reason.
      client::TCallReply reply = session->Call("GetEnvEx", TJson::object());
      if (reply.Result.is_null()) throw client::LastFailure(*session, "run: read environment");
      vars = client::ParseEnvPairs(reply.Result);
    }
    for (const std::string& kv : args.Env) {
      const std::string name = kv.substr(0, kv.find('='));
      const std::string value = kv.substr(kv.find('=') + 1);
      bool replaced = false;
      // An existing name is replaced where it stands, and every duplicate of it is changed too.
      // New names are added at the end, and --env entries apply in order, so a later one wins.
      // Example: base {PATH=/bin, HOME=/h} with --env HOME=/x --env FOO=1 gives PATH=/bin,
      // HOME=/x, FOO=1.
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
  // Everything after PROGRAM is joined by JoinArguments into the single Params string.
  const std::vector<std::string> rest(command.begin() + 1, command.end());
  TJson out = CallChecked(*session, "Run",
                          {{"Dir", ""},
                           {"Name", program},
                           {"Params", client::JoinArguments(rest)},
                           {"WorkDir", args.Cwd},
                           {"EnvList", envList},
                           {"Launcher", args.Launcher},
                           {"UserName", ""},
                           {"ListenerCallback", nullptr}},
                          "run " + program);
  // Pid defaults to 0 when the reply has none, and only a positive pid is printed.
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

int Debug(TContext& ctx, int clientId) {
  auto session = ctx.Open();
  client::TCallReply reply = session->Call(
      "Debug", {{"UserName", ""}, {"Proc32", true}, {"SocketId", 0}, {"ClientId", clientId}});
  // Any result other than true is a failure, and its text comes from the session.
  if (!IsTrue(reply.Result)) throw client::LastFailure(*session, "debug");
  // Port and Id default to 0 when absent from the reply.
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
  // Selects KernelType 2 for GDBStart instead of 0.
  bool Lldb = false;
  std::string Launcher;
  // How long, in milliseconds, replies must be quiet at the end of input before the relay stops.
  int LingerMs = 500;
};

// Replies read so far, shared between the relay and its reply reader.
struct TReplyCount {
  std::mutex Lock;
  std::condition_variable Changed;
  int64_t Results = 0;  // result records ("^done", "^error", ...): one per request
  // Starts at construction, so the end-of-input wait can expire even if no reply ever came.
  std::chrono::steady_clock::time_point Last = std::chrono::steady_clock::now();
  // Set by the reader once it has ended, whatever the reason; it ends Gdb's final wait.
  bool Done = false;
  // Set before GDBStop, so the reader does not report the failing GDBGetReply that the stop
  // causes.
  std::atomic<bool> Stopping{false};
  // Written under Lock by the reader and read by Gdb only after join.
  std::string Error;
};

// Reads replies of kernel `id` on its own session and prints them until the
// kernel is stopped.
void PrintReplies(std::unique_ptr<TKorvidClient> session, int32_t id, TReplyCount* count) {
  std::string error;
  try {
    for (;;) {
      // Blocks on its own session until the kernel has a reply, so request sending is never held
      // up.
      client::TCallReply reply = session->Call("GDBGetReply", {{"Id", id}});
      if (!IsTrue(reply.Result)) {
        // A failed read during shutdown is expected and is not recorded as an error.
        if (!count->Stopping) {
          client::TCallReply why =
              session->Call("GDBGetLastError", {{"Id", id}, {"ReadError", true}});
          error = "no reply: " + (why.Result.is_string() ? why.Result.get<std::string>() : "");
        }
        break;
      }
      std::string text = reply.Out.value("Reply", "");
      // Adds a line end so that "(gdb)" always begins its own line.
      if (!text.empty() && text.back() != '\n') text.push_back('\n');
      std::cout << text << "(gdb)" << std::endl;
      int64_t results = 0;
      // Counts lines whose first character is '^', so "^done\n*stopped\n" counts one. Because text
      // now ends with '\n', the loop stops at its end, and the break keeps a find of npos from
      // wrapping pos back to 0.
      for (size_t pos = 0; pos < text.size(); pos = text.find('\n', pos) + 1) {
        if (text[pos] == '^') ++results;
        if (text.find('\n', pos) == std::string::npos) break;
      }
      // Printing happens before the lock is taken. Under the lock the counts and time are updated
      // and the waiting Gdb is woken.
      std::lock_guard lock(count->Lock);
      count->Results += results;
      count->Last = std::chrono::steady_clock::now();
      count->Changed.notify_all();
    }
  } catch (const std::exception& e) {
    error = e.what();
  }
  // Reached on every exit path, so Gdb's wait always ends.
  std::lock_guard lock(count->Lock);
  count->Done = true;
  count->Error = error;
  count->Changed.notify_all();
}

int Gdb(TContext& ctx, const TGdbArgs& args) {
  auto session = ctx.Open();
  // A second session just for the reader thread, whose GDBGetReply calls block.
  auto replies = ctx.Open();
  // GDBGetReply waits for as long as the debuggee runs without a word.
  replies->SetIoTimeout(0);
  TJson out = CallChecked(
      *session, "GDBStart",
      {{"LauncherPath", args.Launcher}, {"PrepCommandId", 0}, {"KernelType", args.Lldb ? 2 : 0}},
      "gdb: start " + (args.Launcher.empty() ? std::string("debugger") : args.Launcher));
  const int32_t id = out.value("Id", 0);
  // The hint goes to stderr, and only for an interactive input, so stdout carries nothing but
  // replies.
  if (!ctx.Options.Quiet && platform::IsTerminal(platform::EStdStream::In)) {
    std::cerr << "korvidctl gdb: kernel " << id
              << " started; type machine-interface requests, Ctrl-C interrupts, Ctrl-D ends\n";
  }
  TReplyCount count;
  // The reader owns the second session. count lives on this stack, so the thread is joined before
  // any return or throw.
  std::thread reader(PrintReplies, std::move(replies), id, &count);
  // Counts only requests the server accepted, since those are the ones whose result record is
  // awaited.
  int64_t sent = 0;

  // Ctrl-C then sets a flag instead of ending the process. The flag is checked at least every 100
  // ms by the input wait below.
  platform::CatchInterrupt();
  std::string pending;
  std::string failure;
  try {
    char buf[4096];
    for (;;) {
      if (platform::TakeInterrupt()) {
        session->Call("GDBInterrupt", {{"Id", id}, {"Pid", -1}});
      }
      if (!platform::WaitStdinReadable(100)) continue;
      int64_t n = platform::ReadStdin(buf, sizeof buf);
      // A read of 0 bytes is end of input.
      if (n == 0) break;
      pending.append(buf, static_cast<size_t>(n));
      // Only complete lines are sent; a partial line waits in pending for the next read.
      for (size_t eol = pending.find('\n'); eol != std::string::npos; eol = pending.find('\n')) {
        std::string line = pending.substr(0, eol);
        pending.erase(0, eol + 1);
        // Strips the '\r' of CRLF input.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        client::TCallReply answer =
            session->Call("GDBSendRequest", {{"Id", id}, {"Request", line}});
        // A rejected request is reported but does not end the relay.
        if (IsTrue(answer.Result)) {
          ++sent;
        } else {
          client::TCallReply why =
              session->Call("GDBGetLastError", {{"Id", id}, {"ReadError", false}});
          std::cerr << "korvidctl gdb: request not sent: "
                    << (why.Result.is_string() ? why.Result.get<std::string>() : "") << "\n";
        }
      }
    }
    // A last line without a line end is still sent, and its failure is ignored.
    if (!pending.empty() &&
        IsTrue(session->Call("GDBSendRequest", {{"Id", id}, {"Request", pending}}).Result)) {
      ++sent;
    }
    // Every request's result record is due before the end, and output of
    // the debuggee's run may follow: relay until the replies have been quiet
    // for the linger time (or for a minute while results are missing, as
    // when the front end has died). Ctrl-C ends the wait.
    const auto linger = std::chrono::milliseconds(args.LingerMs);
    std::unique_lock lock(count.Lock);
    while (!count.Done && !platform::TakeInterrupt()) {
      const auto quiet = std::chrono::steady_clock::now() - count.Last;
      // Example: with 3 requests sent and 3 results read, 500 ms of quiet ends the wait; with only
      // 2 results read it takes 60 s of quiet.
      if (quiet >= (count.Results >= sent ? linger : std::chrono::milliseconds(60000))) break;
      // Waking every 50 ms rechecks the elapsed time and Ctrl-C, because notifications arrive only
      // with replies.
      count.Changed.wait_for(lock, std::chrono::milliseconds(50));
    }
  } catch (const std::exception& e) {
    // The failure is kept so the kernel is still stopped and the reader joined.
    failure = e.what();
  }
  // End of input: stopping the kernel also ends the reply reader's wait.
  count.Stopping = true;
  try {
    session->Call("GDBStop", {{"Id", id}});
  } catch (const std::exception& e) {
    // An earlier failure takes precedence over a failed stop.
    if (failure.empty()) failure = e.what();
  }
  // After the join, count.Error can be read without the lock.
  reader.join();
  if (!failure.empty()) throw EFailure("gdb: " + failure);
  if (!count.Error.empty()) throw EFailure("gdb: reading replies: " + count.Error);
  return kExitOk;
}
}  // namespace

// Option values live in shared_ptrs captured by the actions, so they outlive this function. ctx is
// captured by reference and must outlive app.
void AddRunCommands(CLI::App& app, TContext& ctx) {
  auto runArgs = std::make_shared<TRunArgs>();
  CLI::App* run = app.add_subcommand("run", "Start a deployed program on the server");
  run->add_option("--cwd", runArgs->Cwd, "working directory (default: the program's directory)");
  // Each --env takes exactly one value, and repeated uses accumulate.
  run->add_option("--env", runArgs->Env, "NAME=VALUE added to the server's environment")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  run->add_flag("--clear-env", runArgs->ClearEnv,
                "start with an empty environment (only the --env variables)");
  run->add_option("--launcher", runArgs->Launcher,
                  "command that wraps the program; %debuggee% marks where it goes");
  auto command = std::make_shared<std::vector<std::string>>();
  run->add_option("PROGRAM ARGS", *command, "remote program, then its arguments")->required();
  // With positionals at the end, options after PROGRAM are passed to the program.
  run->positionals_at_end();
  run->description("Start a deployed program on the server: run [OPTIONS] PROGRAM [ARGS...]");
  run->footer(
      "PROGRAM is a remote path (relative paths are beneath the session scratch "
      "directory); the options come before it, everything after it goes to the program (\"--\" "
      "ends the options, too). "
      "The program starts detached: its output is not returned.");
  SetAction(run, [&ctx, runArgs, command] { return Run(ctx, *runArgs, *command); });

  auto clientId = std::make_shared<int>(0);
  CLI::App* debug = app.add_subcommand(
      "debug", "Start the debug agent for this client and print its port and id");
  // capture_default_str shows the default of 0 in the help.
  debug->add_option("--client-id", *clientId, "client id: one agent runs per client id and address")
      ->capture_default_str();
  SetAction(debug, [&ctx, clientId] { return Debug(ctx, *clientId); });

  auto gdbArgs = std::make_shared<TGdbArgs>();
  CLI::App* gdb = app.add_subcommand(
      "gdb", "Relay a debugger front end on the server in machine-interface mode");
  gdb->add_flag("--lldb", gdbArgs->Lldb, "an LLDB kernel (replies end with \"(gdb)\")");
  gdb->add_option("--linger", gdbArgs->LingerMs,
                  "at the end of input, relay replies until none came for this many ms")
      ->capture_default_str();
  // An empty launcher is passed as is, and the start failure message then names "debugger".
  gdb->add_option("LAUNCHER", gdbArgs->Launcher,
                  "front-end executable on the server (default: the configured debugger)");
  gdb->footer(
      "Each line read from standard input is one request; each reply is printed "
      "followed by a \"(gdb)\" line. Ctrl-C sends an interrupt; the end of input stops "
      "the debugger.");
  SetAction(gdb, [&ctx, gdbArgs] { return Gdb(ctx, *gdbArgs); });
}

}  // namespace korvid::ctl
