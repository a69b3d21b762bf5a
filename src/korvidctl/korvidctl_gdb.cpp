// korvid-gdb: korvidctl started under that name stands in for a local gdb in
// machine-interface mode, so that an IDE's debug adapter can name it as its
// gdb. It takes gdb's command line, starts the server's gdb through GDB.Start
// and relays both ways, byte for byte: standard input to the front end as it
// arrives (a GDB.Input stream), the front end's standard output and error back as
// they are written (GDB.Read on a second session, so that a read waiting for
// output never holds up a request). SIGINT goes to the front end as gdb
// would take it (GDB.Interrupt).
//
// Ends: the front end exits (-gdb-exit): relayed to the end, then the
// kernel is stopped; end of input: the front end gets a moment to end on
// its own, then the kernel is stopped; the relay killed: its sessions end
// and the server stops the kernel with them.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client/BatchUpload.h"
#include "korvidctl/korvidctl_common.h"
#include "korvidctl/korvidctl_gdb.h"
#include "platform/Env.h"
#include "platform/Files.h"
#include "platform/Pipe.h"
#include "platform/Terminal.h"
#include "rpc/Product.h"
#include "util/Base64.h"

namespace korvid::ctl {

namespace {

using TClock = std::chrono::steady_clock;

// The longest wait of one GDB.Read; the reader asks again at once.
constexpr int kReadWaitMs = 5000;
// After the end of input: how long the front end may take to end on its own.
constexpr std::chrono::milliseconds kEndGrace{500};
// How often the input loop looks at Ctrl-C and the reader's end.
constexpr int kInputPollMs = 20;
// The most variables, and the longest "NAME=value", GDB.Start takes.
constexpr size_t kMaxPassedEntries = 1024;
constexpr size_t kMaxPassedEntry = 32768;

const char* const kUsage =
    "Usage: korvid-gdb [GDB OPTIONS] [PROGRAM [CORE|PID]]\n"
    "       korvid-gdb [GDB OPTIONS] --args PROGRAM [ARGUMENTS...]\n"
    "Runs gdb on a korvid server in place of a local gdb, for IDEs and debug adapters:\n"
    "machine-interface requests on standard input go to the server's gdb as they come,\n"
    "and what it writes comes back as it is written.\n"
    "  --interpreter=mi|mi2|mi3  the machine-interface level (required)\n"
    "  --version                 the version of the server's gdb\n"
    "  -q, -nx, -nw, -ex CMD, -iex CMD, --args, PROGRAM, and gdb's other options go to\n"
    "                            the server's gdb; paths in them are the server's paths\n"
    "The server's gdb runs in the session directory (where korvidctl sync deploys).\n"
    "Server, port, password, TLS and session name: KORVID_HOST, KORVID_PORT,\n"
    "KORVID_PASSWORD (or the profile's password-file / passkey-file), KORVID_TLS,\n"
    "KORVID_TLS_CA, KORVID_TLS_FINGERPRINT, KORVID_NAME, KORVID_PROFILE and\n"
    "~/.config/korvid/config. KORVID_GDB_CWD: the server directory gdb works in\n"
    "(default: the session directory; \".\": this directory, for a shared file system).\n"
    "KORVID_GDB_ENV: variables passed to the server's gdb and its programs: names\n"
    "separated by commas, or \"*\" for all (default: none; with \"*\", a variable longer\n"
    "than 32 KiB is left out and named on standard error).\n";

// Options of gdb that take a value as the next argument (also written
// "--name=value"). They go to the server's gdb.
bool TakesValue(const std::string& option) {
  static const char* const kNames[] = {"ex",        "eval-command",
                                       "iex",       "init-eval-command",
                                       "eix",       "early-init-eval-command",
                                       "x",         "command",
                                       "ix",        "init-command",
                                       "p",         "pid",
                                       "c",         "core",
                                       "s",         "symbols",
                                       "e",         "exec",
                                       "se",        "d",
                                       "directory", "cd",
                                       "D",         "data-directory",
                                       "b",         "l",
                                       "tty",       "t"};
  std::string bare = option;
  while (!bare.empty() && bare[0] == '-') bare.erase(0, 1);
  for (const char* name : kNames) {
    if (bare == name) return true;
  }
  return false;
}

std::string Bare(const std::string& option) {
  std::string bare = option.substr(0, option.find('='));
  while (!bare.empty() && bare[0] == '-') bare.erase(0, 1);
  return bare;
}

void WriteAll(platform::KStdStream stream, const std::string& bytes) {
  if (bytes.empty()) return;
  platform::TNativeHandle handle = platform::StandardHandle(stream);
  if (handle == platform::kNoHandle) return;
  platform::WriteHandle(handle, bytes.data(), static_cast<int64_t>(bytes.size()));
}

// Whether the reader of standard output has taken everything written to it
// (a pipe whose unread bytes the system can tell); true where it cannot tell.
bool OutputTaken() {
  try {
    return platform::BytesAvailable(platform::StandardHandle(platform::KStdStream::Out)) <= 0;
  } catch (const std::exception&) {
    return true;
  }
}

// The front end's standard output, one write per line as gdb writes its
// records, each next line once the reader has taken the last (at most
// kRecordWait later): an adapter that handles a read at a time sees the
// records apart, as from a local gdb, even when several came in one read.
void WriteRecords(const std::string& bytes) {
  constexpr auto kRecordWait = std::chrono::milliseconds(2);
  constexpr auto kRecordSpin = std::chrono::microseconds(200);
  constexpr std::string_view kPrompt = "(gdb) \n";
  size_t from = 0;
  while (from < bytes.size()) {
    size_t eol = bytes.find('\n', from);
    if (eol == std::string::npos) eol = bytes.size() - 1;
    // A prompt is no record: it goes with the line before it, so that a
    // result and its prompt reach the reader together.
    if (eol + 1 < bytes.size() && bytes.compare(eol + 1, kPrompt.size(), kPrompt) == 0) {
      eol += kPrompt.size();
    }
    WriteAll(platform::KStdStream::Out, bytes.substr(from, eol + 1 - from));
    from = eol + 1;
    if (from >= bytes.size()) break;
    // A reader that waits takes the line within microseconds, sooner than
    // the shortest sleep returns: yield first, sleep only for a slow one.
    const auto start = TClock::now();
    for (auto now = start; !OutputTaken() && now < start + kRecordWait; now = TClock::now()) {
      if (now - start < kRecordSpin) {
        std::this_thread::yield();
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(20));
      }
    }
  }
}

// The bytes of one GDB.Read field ("Out", "Err"); empty when absent.
std::string Field(const TJson& result, const char* name) {
  if (!result.is_object() || !result.contains(name) || !result[name].is_string()) return "";
  return util::Base64Decode(result[name].get<std::string>()).value_or("");
}

// The relay's state shared by the input loop and the output reader.
struct TRelayState {
  std::atomic<bool> Ended{false};     // the front end has exited (or the reader failed)
  std::atomic<bool> Stopping{false};  // the relay stops the kernel: read errors are expected
  std::mutex Lock;
  std::string Error;
};

// Relays the front end's output until it ends or the kernel is stopped.
void ReadOutput(TKorvidClient& session, int32_t id, TRelayState& state) {
  try {
    for (;;) {
      client::TCallReply reply = session.Call("GDB.Read", {{"Id", id}, {"Wait", kReadWaitMs}});
      WriteRecords(Field(reply.Result, "Out"));
      WriteAll(platform::KStdStream::Err, Field(reply.Result, "Err"));
      if (reply.Result.value("Ended", false)) break;
    }
  } catch (const std::exception& e) {
    if (!state.Stopping) {
      std::lock_guard lock(state.Lock);
      state.Error = std::string("reading the debugger's output: ") + e.what();
    }
  }
  state.Ended = true;
}

// Relays standard input until its end or the end of the front end: one
// GDB.Input call whose stream carries the input as it arrives, so that no
// request waits for the answer to the one before; against a server without
// GDB.Input, a GDB.Write per read. Ctrl-C goes through a session of its own
// while the stream holds `session` (opened at the first one).
void RelayInput(TContext& ctx, TKorvidClient& session, int32_t id, TRelayState& state) {
  bool streaming = true;
  try {
    session.Call("GDB.Input", {{"Id", id}, {"In", nullptr}});
  } catch (const client::ECallError& e) {
    if (!client::IsUnknownMethod(e)) throw;
    streaming = false;
  }
  std::unique_ptr<TKorvidClient> interrupter;
  // The next input: waits for it; 0 at its end or once the front end ended.
  auto next = [&](char* buf, int64_t size) -> int64_t {
    for (;;) {
      if (platform::TakeInterrupt()) {
        if (streaming && !interrupter) interrupter = ctx.Open();
        (streaming ? *interrupter : session).Call("GDB.Interrupt", {{"Id", id}});
      }
      if (state.Ended) return 0;
      if (!platform::WaitStdinReadable(kInputPollMs)) continue;
      return std::max<int64_t>(platform::ReadStdin(buf, size), 0);
    }
  };
  if (streaming) {
    client::TCallOptions options;
    options.SendEachPiece = true;
    options.InStream = [&](void* buf, int64_t count) {
      return next(static_cast<char*>(buf), std::min<int64_t>(count, 65536));
    };
    session.Call("GDB.Input", {{"Id", id}, {"In", {{"$stream", true}}}}, options);
  } else {
    std::vector<char> buf(65536);
    for (int64_t n; (n = next(buf.data(), static_cast<int64_t>(buf.size()))) > 0;) {
      session.Call(
          "GDB.Write",
          {{"Id", id},
           {"In", util::Base64Encode(std::string_view(buf.data(), static_cast<size_t>(n)))}});
    }
  }
  // End of input: a front end told to exit ends by itself in a moment.
  const auto until = TClock::now() + kEndGrace;
  while (!state.Ended && TClock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The variables of this environment KORVID_GDB_ENV names for the server's
// gdb: "*" all of them (but KORVID_*), else names separated by commas.
std::vector<std::string> PassedEnvironment() {
  const char* chosen = std::getenv("KORVID_GDB_ENV");
  std::vector<std::string> env;
  if (chosen == nullptr || *chosen == '\0') return env;
  const std::string names = chosen;
  if (names == "*") {
    // What the server would refuse is left out, named, rather than
    // failing the start for a variable nobody asked for by name.
    for (const std::string& entry : platform::EnvironmentList()) {
      if (entry.rfind("KORVID_", 0) == 0 || entry.find('=') == 0) continue;
      if (entry.size() > kMaxPassedEntry || env.size() == kMaxPassedEntries) {
        std::cerr << "korvid-gdb: " << entry.substr(0, std::min<size_t>(entry.find('='), 256))
                  << " is not passed to the server's gdb: "
                  << (env.size() == kMaxPassedEntries
                          ? "KORVID_GDB_ENV=* passes at most " + std::to_string(kMaxPassedEntries) +
                                " variables"
                          : std::string("longer than 32 KiB"))
                  << "\n";
        continue;
      }
      env.push_back(entry);
    }
    return env;
  }
  size_t from = 0;
  while (from <= names.size()) {
    size_t comma = names.find(',', from);
    if (comma == std::string::npos) comma = names.size();
    const std::string name = names.substr(from, comma - from);
    if (const char* value = name.empty() ? nullptr : std::getenv(name.c_str())) {
      env.push_back(name + "=" + value);
    }
    from = comma + 1;
  }
  return env;
}

int Relay(TContext& ctx, const TKorvidGdbArgs& args) {
  auto session = ctx.Open();
  client::TCallReply started = session->Call(
      "GDB.Start", {{"Interpreter", args.Interpreter},
                    {"Args", args.FrontEndArgs},
                    {"Env", args.Version ? std::vector<std::string>{} : PassedEnvironment()}});
  const int32_t id = started.Result.get<int32_t>();
  TRelayState state;
  std::thread reader;
  std::unique_ptr<TKorvidClient> output;
  std::string failure;
  try {
    if (args.Version) {
      // The front end prints its version and exits.
      ReadOutput(*session, id, state);
    } else {
      output = ctx.Open();
      output->SetIoTimeout(0);
      platform::CatchInterrupt();
      reader = std::thread([&] { ReadOutput(*output, id, state); });
      RelayInput(ctx, *session, id, state);
    }
  } catch (const std::exception& e) {
    failure = e.what();
  }
  state.Stopping = true;
  try {
    session->Call("GDBStop", {{"Id", id}});
  } catch (const std::exception& e) {
    if (failure.empty()) failure = std::string("stopping the debugger: ") + e.what();
  }
  if (reader.joinable()) reader.join();
  if (failure.empty()) {
    std::lock_guard lock(state.Lock);
    failure = state.Error;
  }
  if (!failure.empty()) {
    std::cerr << "korvid-gdb: " << failure << "\n";
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace

TKorvidGdbArgs ParseKorvidGdbArgs(const std::vector<std::string>& argv) {
  TKorvidGdbArgs a;
  bool interpreterGiven = false;
  auto setInterpreter = [&](const std::string& value) {
    const bool mi = value == "mi" || (value.size() == 3 && value.rfind("mi", 0) == 0 &&
                                      value[2] >= '1' && value[2] <= '9');
    if (!mi) {
      throw EUsage("--interpreter=" + value +
                   ": korvid-gdb relays gdb's machine interface only (mi, mi2, mi3); for "
                   "gdb's console use a terminal on the server");
    }
    a.Interpreter = value;
    interpreterGiven = true;
  };
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (arg == "--args" || arg == "-args") {
      a.FrontEndArgs.insert(a.FrontEndArgs.end(), argv.begin() + static_cast<ptrdiff_t>(i),
                            argv.end());
      if (i + 1 == argv.size()) throw EUsage("--args: a program must follow");
      break;
    }
    if (arg.empty() || arg[0] != '-' || arg == "-") {
      a.FrontEndArgs.push_back(arg);  // the program, then a core file or process id
      continue;
    }
    const std::string bare = Bare(arg);
    const bool inlineValue = arg.find('=') != std::string::npos;
    if (bare == "interpreter" || bare == "i") {
      if (inlineValue) {
        setInterpreter(arg.substr(arg.find('=') + 1));
      } else {
        if (i + 1 == argv.size()) throw EUsage(arg + ": an interpreter must follow");
        setInterpreter(argv[++i]);
      }
    } else if (bare == "version" || bare == "v") {
      a.Version = true;
    } else if (bare == "help" || bare == "h") {
      a.Help = true;
    } else if (bare == "nx" || bare == "n" || bare == "nw" || bare == "nowindows") {
      // The server's gdb always runs without init files and windows.
    } else if (bare == "tui" || bare == "w" || bare == "windows") {
      throw EUsage(arg +
                   ": gdb's text user interface needs a terminal on the server; "
                   "korvid-gdb relays the machine interface only");
    } else if (bare == "batch" || bare == "batch-silent") {
      throw EUsage(arg +
                   ": korvid-gdb relays an interactive machine interface; run a batch "
                   "gdb on the server with korvidctl run");
    } else if (TakesValue(arg) && !inlineValue) {
      if (i + 1 == argv.size()) throw EUsage(arg + ": a value must follow");
      a.FrontEndArgs.push_back(arg);
      a.FrontEndArgs.push_back(argv[++i]);
    } else {
      a.FrontEndArgs.push_back(arg);  // -q, --readnow, --cd=DIR, ...: gdb's own
    }
  }
  if (a.Version) {
    a.FrontEndArgs = {"--version"};
  } else if (!a.Help && !interpreterGiven) {
    throw EUsage("korvid-gdb relays gdb's machine interface: give --interpreter=mi (or mi2, mi3)");
  }
  return a;
}

int RunKorvidGdb(const std::vector<std::string>& commandLine) {
  const std::vector<std::string> args(commandLine.begin() + (commandLine.empty() ? 0 : 1),
                                      commandLine.end());
  TKorvidGdbArgs parsed;
  try {
    parsed = ParseKorvidGdbArgs(args);
  } catch (const EUsage& e) {
    std::cerr << "korvid-gdb: " << e.what() << "\n" << kUsage;
    return kExitUsage;
  }
  if (parsed.Help) {
    std::cout << kUsage;
    return kExitOk;
  }
  // The front end's working directory: the session directory unless
  // KORVID_GDB_CWD names another one on the server ("." : this relay's own,
  // for a server that sees the same files).
  const char* cwd = std::getenv("KORVID_GDB_CWD");
  if (cwd != nullptr && *cwd != '\0' && !parsed.Version) {
    const std::string dir = std::string(cwd) == "." ? platform::CurrentDirectory() : cwd;
    parsed.FrontEndArgs.insert(parsed.FrontEndArgs.begin(), "--cd=" + dir);
  }
  try {
    TContext ctx;
    ResolveTargetFromEnvironment(ctx);
    return Relay(ctx, parsed);
  } catch (const std::exception& e) {
    std::cerr << "korvid-gdb: " << e.what() << "\n";
    return kExitFailure;
  }
}

}  // namespace korvid::ctl
