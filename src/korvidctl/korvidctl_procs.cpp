// korvidctl run --wait, ps, kill: watching a remote program, listing the
// programs started through the server and signalling one of them.
#include "korvidctl/korvidctl_procs.h"

#include <cstdio>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "platform/Error.h"
#include "platform/Process.h"
#include "platform/Terminal.h"
#include "platform/Time.h"
#include "util/Base64.h"

namespace korvid::ctl {

namespace {

constexpr int64_t kInputChunk = 64 * 1024;
// The status a shell reports for a program it stopped with Ctrl-C.
constexpr int kExitInterrupted = 128 + 2;

// The program's bytes go out exactly as they came, through the stream's own
// handle: a C stream in text mode (Windows) would make each LF a CR LF.
void WriteBytes(platform::KStdStream stream, const std::string& base64, const char* what) {
  std::optional<std::string> bytes = util::Base64Decode(base64);
  if (!bytes) throw EFailure("run: the server sent " + std::string(what) + " that is not base64");
  std::cout.flush();
  std::fflush(stream == platform::KStdStream::Err ? stderr : stdout);
  const platform::TNativeHandle handle = platform::StandardHandle(stream);
  if (handle == platform::kNoHandle || bytes->empty()) return;
  try {
    platform::WriteHandle(handle, bytes->data(), static_cast<int64_t>(bytes->size()));
  } catch (const platform::EOSError&) {
    // Nobody reads that stream any more (a closed pipe): the output is
    // dropped and the program still watched to its end, as before.
  }
}

// One callback round of Process.Run: prints the output, answers with input
// read so far and with a stop request after Ctrl-C.
class TRunWatcher {
 public:
  TRunWatcher(bool input, bool terminal) : inputOpen_(input), terminal_(terminal) {}

  std::optional<TJson> Round(const TJson& arg) {
    if (arg.contains("Out") && arg["Out"].is_string())
      WriteBytes(platform::KStdStream::Out, arg["Out"], "output");
    if (arg.contains("Err") && arg["Err"].is_string())
      WriteBytes(platform::KStdStream::Err, arg["Err"], "output");
    TJson answer = TJson::object();
    if (platform::TakeInterrupt()) {
      // On a terminal Ctrl-C is the program's to handle; else it stops it.
      if (terminal_) {
        answer["Interrupt"] = true;
      } else if (!interrupted_) {
        interrupted_ = true;
        answer["Stop"] = true;
      }
    }
    if (inputOpen_ && arg.value("WantInput", false)) ReadInput(answer);
    if (answer.empty()) return std::nullopt;
    return answer;
  }
  bool Interrupted() const { return interrupted_; }

 private:
  // What standard input holds now; never waits for more.
  void ReadInput(TJson& answer) {
    if (!platform::WaitStdinReadable(0)) return;
    std::string buf(kInputChunk, '\0');
    int64_t n = platform::ReadStdin(buf.data(), kInputChunk);
    if (n == 0) {
      inputOpen_ = false;
      answer["InEnd"] = true;
      return;
    }
    buf.resize(static_cast<size_t>(n));
    answer["In"] = util::Base64Encode(buf);
  }

  bool inputOpen_;
  bool terminal_;
  bool interrupted_ = false;
};

std::string LocalTimeText(int64_t utcSeconds) {
  platform::TCivilTime t = platform::UtcToLocal(platform::TUtcTime{utcSeconds, 0});
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.Year, t.Month, t.Day, t.Hour,
                t.Minute, t.Second);
  return text;
}

// The process list's method names as the korvidctl commands that use them.
std::string HowText(const std::string& method) {
  static const std::pair<const char*, const char*> kNames[] = {
      {"TServerMethods.Run", "run"},
      {"Process.Run", "run --wait"},
      {"Process.RunTerminal", "run --wait -t"},
      {"TServerMethods.Debug", "debug"},
      {"TServerMethods.PutFile", "put (post-step)"},
  };
  for (const auto& [name, text] : kNames) {
    if (method == name) return text;
  }
  return method;
}

int Ps(TContext& ctx) {
  auto session = ctx.Open();
  TJson list = session->Call("Process.List", TJson::object()).Result;
  if (ctx.Options.Json) {
    PrintJson(list);
    return kExitOk;
  }
  std::cout << std::left << std::setw(8) << "ID" << std::setw(14) << "SESSION" << std::setw(21)
            << "STARTED" << std::setw(24) << "HOW"
            << "COMMAND\n";
  for (const TJson& p : list) {
    std::string name = p.value("Session", "");
    std::cout << std::left << std::setw(8) << p.value("Id", int64_t{0}) << std::setw(14)
              << (name.empty() ? "-" : name) << std::setw(21)
              << LocalTimeText(p.value("StartTime", int64_t{0})) << std::setw(24)
              << HowText(p.value("How", "")) << p.value("CommandLine", "") << "\n";
  }
  return kExitOk;
}

int Kill(TContext& ctx, const std::vector<std::string>& words) {
  // "-SIGNAL ID", "ID -SIGNAL" or "--signal SIGNAL ID": the word with the
  // dash names the signal (ids are never negative).
  std::string signal = "TERM";
  std::optional<int64_t> id;
  for (const std::string& w : words) {
    if (w.size() > 1 && w[0] == '-') {
      signal = w.substr(1);
      if (!platform::SignalNumber(signal)) {
        throw EUsage("kill: unknown signal '" + signal +
                     "': a name (TERM, KILL, INT, HUP, QUIT, USR1, USR2, CONT, STOP, TSTP) or "
                     "a number");
      }
      continue;
    }
    size_t used = 0;
    int64_t value = 0;
    try {
      value = std::stoll(w, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used != w.size() || w.empty() || value <= 0 || id) {
      throw EUsage("kill wants [-SIGNAL] ID with one positive ID, got '" + w + "'");
    }
    id = value;
  }
  if (!id) throw EUsage("kill needs the ID of a program (see 'korvidctl ps')");
  auto session = ctx.Open();
  session->Call("Process.Kill", {{"Id", *id}, {"Signal", signal}});
  if (!ctx.Options.Quiet && !ctx.Options.Json) {
    std::cout << "sent " << signal << " to " << *id << "\n";
  }
  return kExitOk;
}

}  // namespace

int RunWaiting(TContext& ctx, TKorvidClient& session, const TJson& params, bool input,
               bool terminal) {
  TRunWatcher watcher(input || terminal, terminal);
  platform::CatchInterrupt();
  client::TCallOptions options;
  options.Callbacks[1] = [&watcher](const TJson& arg) { return watcher.Round(arg); };
  TJson call = params;
  if (terminal) {
    call["Rows"] = platform::TerminalHeight();
    call["Cols"] = platform::TerminalWidth();
  } else {
    call["Input"] = input;
  }
  call["OutputCallback"] = {{"$callback", 1}};
  const std::string program = params.value("Name", "");
  client::TCallReply reply;
  try {
    reply = session.Call(terminal ? "Process.RunTerminal" : "Process.Run", call, options);
  } catch (const client::ECallError& e) {
    // The server's text names the failure; the program it is about goes first.
    if (IsTrue(session.Call("DirExists", {{"Directory", program}}).Result)) {
      throw EFailure("run " + program + ": " + program +
                     " is a directory on the server, not a program");
    }
    throw EFailure("run " + program + ": " + e.what());
  }
  const int status = reply.Result.is_number_integer() ? reply.Result.get<int>() : 1;
  if (watcher.Interrupted()) {
    if (!ctx.Options.Quiet) std::cerr << "korvidctl run: " << program << " stopped\n";
    return kExitInterrupted;
  }
  return status;
}

void AddProcessCommands(CLI::App& app, TContext& ctx) {
  CLI::App* ps =
      app.add_subcommand("ps", "List the programs started through the server that still run");
  ps->footer(
      "Columns: process id, session name, start time (local), how it was started, "
      "command line. --json prints the server's list as it is.");
  SetAction(ps, [&ctx] { return Ps(ctx); });

  auto words = std::make_shared<std::vector<std::string>>();
  CLI::App* kill = app.add_subcommand("kill", "Send a signal to a program listed by ps");
  kill->add_option("WORDS", *words, "[-SIGNAL] ID");
  // "-SIGNAL" is a word of kill's own: it must not fall through to the global
  // options, which would refuse it.
  kill->allow_extras();
  kill->fallthrough(false);
  kill->footer(
      "SIGNAL is a name (TERM, KILL, INT, HUP, QUIT, USR1, USR2, CONT, STOP, TSTP; SIG may "
      "precede it) or a number; the default is TERM. Only programs that 'korvidctl ps' "
      "lists can be signalled; a program that leads a process group of its own receives "
      "the signal with its whole group.");
  SetAction(kill, [&ctx, words, kill] {
    std::vector<std::string> all = *words;
    for (const std::string& extra : kill->remaining()) all.push_back(extra);
    return Kill(ctx, all);
  });
}

}  // namespace korvid::ctl
