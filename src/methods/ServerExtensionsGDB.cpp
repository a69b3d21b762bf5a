// GDB.*: a debugger front end relayed byte for byte, for a client that stands
// in for a local gdb (an IDE's debug adapter drives it). The kernel's output
// is handed out as it arrives, without waiting for a prompt, and input goes
// in as it is; the kernel ends with the session that started it.
#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "debug/KernelText.h"
#include "methods/GDBKernels.h"
#include "methods/ServerExtensions.h"
#include "util/Base64.h"
#include "util/Log.h"

namespace korvid {

namespace {

// The longest wait of one GDB.Read.
constexpr int32_t kMaxReadWaitMs = 30000;
// The most input one GDB.Write takes (decoded), and the most arguments.
constexpr size_t kMaxWrite = 1024 * 1024;
constexpr size_t kMaxArgs = 256;
constexpr size_t kMaxArgLength = 32768;
// The most GDB.Input takes from its stream at once.
constexpr size_t kInputPiece = 65536;

// "mi", "mi1" ... "mi9": the machine-interface levels a front end may speak.
bool IsMachineInterface(const std::string& name) {
  return name == "mi" ||
         (name.size() == 3 && name.compare(0, 2, "mi") == 0 && name[2] >= '1' && name[2] <= '9');
}

// The options that would change the interpreter after the one chosen: "-i"
// and "--interpreter", which gdb also takes abbreviated ("--int=console",
// "-interp console"), with one dash or two.
bool ChoosesInterpreter(std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '-') return false;
  arg.remove_prefix(arg[1] == '-' ? 2 : 1);
  const std::string_view name = arg.substr(0, arg.find('='));
  constexpr std::string_view kName = "interpreter";
  return name == "i" || (name.size() >= 3 && kName.substr(0, name.size()) == name);
}

// Whether `arg` may be an option of gdb that takes the next argument as its
// value ("-ex CMD", abbreviated "--eval CMD"): any prefix of such a name
// counts, so that an argument that is a value is never taken for "--args".
bool MayTakeValue(std::string_view arg) {
  constexpr std::string_view kNames =
      " eval-command ex init-eval-command iex early-init-eval-command eix x command ix"
      " init-command pid p core c symbols se exec directory cd data-directory D b l tty t";
  if (arg.size() < 2 || arg[0] != '-' || arg.find('=') != std::string_view::npos) return false;
  arg.remove_prefix(arg[1] == '-' ? 2 : 1);
  return !arg.empty() && kNames.find(" " + std::string(arg)) != std::string_view::npos;
}

// The "NAME=value" entries of Env: set for the front end (and so for the
// programs it starts) on top of the server's environment.
std::vector<std::string> FrontEndEnv(const TJson& Env) {
  std::vector<std::string> env;
  if (Env.is_null()) return env;
  if (!Env.is_array()) throw std::runtime_error("GDB.Start: Env must be an array of texts");
  if (Env.size() > 4 * kMaxArgs) {
    throw std::runtime_error("GDB.Start: more than " + std::to_string(4 * kMaxArgs) +
                             " environment entries");
  }
  for (size_t i = 0; i < Env.size(); ++i) {
    const std::string at = "GDB.Start: environment entry " + std::to_string(i + 1);
    if (!Env[i].is_string()) throw std::runtime_error(at + " is not a text");
    std::string entry = Env[i].get<std::string>();
    const size_t equals = entry.find('=');
    if (equals == 0 || equals == std::string::npos) {
      throw std::runtime_error(at + " (" + util::LogQuote(entry) + ") is not NAME=value");
    }
    const std::string name =
        " (" + util::LogQuote(entry.substr(0, std::min<size_t>(equals, 256))) + ")";
    if (entry.find('\0') != std::string::npos) {
      throw std::runtime_error(at + name + " contains a NUL");
    }
    if (entry.size() > kMaxArgLength) {
      throw std::runtime_error(at + name + " is longer than 32 KiB");
    }
    env.push_back(std::move(entry));
  }
  return env;
}

std::vector<std::string> FrontEndArgs(const TJson& Args) {
  std::vector<std::string> args;
  if (Args.is_null()) return args;
  if (!Args.is_array()) throw std::runtime_error("GDB.Start: Args must be an array of texts");
  if (Args.size() > kMaxArgs) {
    throw std::runtime_error("GDB.Start: more than " + std::to_string(kMaxArgs) + " arguments");
  }
  bool options = true;
  for (size_t i = 0; i < Args.size(); ++i) {
    const std::string at = "GDB.Start: argument " + std::to_string(i + 1);
    if (!Args[i].is_string()) throw std::runtime_error(at + " is not a text");
    std::string arg = Args[i].get<std::string>();
    if (arg.find('\0') != std::string::npos) throw std::runtime_error(at + " contains a NUL");
    if (arg.size() > kMaxArgLength) throw std::runtime_error(at + " is longer than 32 KiB");
    // What follows "--args" is the program and its own arguments, which
    // gdb gives it as they are.
    const bool value = i > 0 && Args[i - 1].is_string() &&
                       MayTakeValue(*Args[i - 1].get_ptr<const std::string*>());
    if (options && !value && (arg == "--args" || arg == "-args")) options = false;
    if (options && ChoosesInterpreter(arg)) {
      throw std::runtime_error(at + " (" + util::LogQuote(arg) +
                               ") chooses the interpreter: give it as Interpreter");
    }
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace

int32_t TServerExtensions::GDBStart(const std::string& Interpreter, const TJson& Args,
                                    const TJson& Env, int64_t& Capabilities) {
  const std::string interpreter = Interpreter.empty() ? "mi" : Interpreter;
  if (!IsMachineInterface(interpreter)) {
    throw std::runtime_error("GDB.Start: not a machine interface: " + util::LogQuote(Interpreter) +
                             " (mi, mi2, mi3 ...)");
  }
  std::vector<std::string> args = FrontEndArgs(Args);
  std::vector<std::string> env = FrontEndEnv(Env);
  const std::string workDir = session_.GetSessionScratchDir();
  const int32_t id = session_.Context().Kernels.StartRelay(
      session_.Context().Settings, interpreter, args, workDir, env, &session_, Capabilities);
  util::TLog::WriteVerbose("relay kernel " + std::to_string(id) + " started for session " +
                           util::LogQuote(session_.Name()) + " in " + util::LogQuote(workDir));
  return id;
}

TJson TServerExtensions::GDBRead(int32_t Id, int32_t Wait) {
  const int waitMs = std::clamp(Wait, 0, kMaxReadWaitMs);
  std::string out;
  std::string err;
  bool ended = false;
  if (!session_.Context().Kernels.ReadAvailable(Id, waitMs, out, err, ended)) {
    std::string why = session_.Context().Kernels.LastError(Id, true).value_or("");
    throw std::runtime_error("GDB.Read: kernel " + std::to_string(Id) + ": " + why);
  }
  TJson result = TJson::object();
  if (!out.empty()) result["Out"] = util::Base64Encode(out);
  if (!err.empty()) result["Err"] = util::Base64Encode(err);
  result["Ended"] = ended;
  return result;
}

bool TServerExtensions::GDBWrite(int32_t Id, const std::string& In) {
  std::optional<std::string> bytes = util::Base64Decode(In);
  if (!bytes)
    throw std::runtime_error("GDB.Write: kernel " + std::to_string(Id) +
                             ": the input is not base64 text");
  if (bytes->size() > kMaxWrite) {
    throw std::runtime_error("GDB.Write: kernel " + std::to_string(Id) +
                             ": more than 1 MiB of input in one call");
  }
  if (!session_.Context().Kernels.WriteRaw(Id, *bytes)) {
    std::string why = session_.Context().Kernels.LastError(Id, false).value_or("");
    throw std::runtime_error("GDB.Write: kernel " + std::to_string(Id) + ": " + why);
  }
  return true;
}

bool TServerExtensions::GDBInterrupt(int32_t Id) {
  if (!session_.Context().Kernels.InterruptFrontEnd(Id)) {
    std::string why = session_.Context().Kernels.LastError(Id, false).value_or("");
    throw std::runtime_error("GDB.Interrupt: kernel " + std::to_string(Id) + ": " + why);
  }
  return true;
}

int64_t TServerExtensions::GDBInput(int32_t Id, TInStream* In) {
  if (!session_.Context().Kernels.LastError(Id, false)) {
    throw std::runtime_error("Invalid GDB kernel id: " + std::to_string(Id));
  }
  if (In == nullptr) return 0;
  auto fail = [&](const std::string& why) {
    return std::runtime_error("GDB.Input: kernel " + std::to_string(Id) + ": " + why);
  };
  std::string pending;
  std::string piece(kInputPiece, '\0');
  int64_t written = 0;
  auto write = [&](size_t count) {
    if (count == 0) return;
    if (!session_.Context().Kernels.WriteRaw(Id, pending.substr(0, count))) {
      throw fail(session_.Context().Kernels.LastError(Id, false).value_or(""));
    }
    pending.erase(0, count);
    written += static_cast<int64_t>(count);
  };
  for (;;) {
    const int64_t n = In->Read(piece.data(), static_cast<int64_t>(piece.size()));
    if (n <= 0) break;
    pending.append(piece, 0, static_cast<size_t>(n));
    write(WritableInputLength(pending));
  }
  write(pending.size());
  return written;
}

}  // namespace korvid
