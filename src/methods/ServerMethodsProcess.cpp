// Starting programs (Run, the upload post-step, the debug agent) and the
// server environment and SDK path methods.
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <vector>

#include "methods/LaunchPlan.h"
#include "methods/ProcessRegistry.h"
#include "methods/ServerMethods.h"
#include "platform/Env.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Time.h"
#include "server/ServerContainer.h"
#include "util/CommandLine.h"
#include "util/Log.h"
#include "util/PipeUtil.h"

namespace korvid {

namespace {

// What a waited run keeps of each output stream: its text then fits the
// answer that carries it. The rest is drained and dropped.
constexpr size_t kWaitedOutputLimit = 1u << 20;

// The directory part of a path, with its trailing separator.
std::string DirectoryPart(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// One console line from a connection thread, followed by a fresh prompt.
void VerboseLine(const std::string& shown, const std::string& params) {
  std::string line = " command_line: \"" + shown + "\" " + params + "\n>";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// EnvList as the program's complete environment; nullopt (the server's own
// environment) for null or an empty array.
std::optional<std::vector<std::string>> EnvironmentFrom(const TJson& EnvList) {
  if (!EnvList.is_array() || EnvList.empty()) return std::nullopt;
  std::vector<std::string> env;
  env.reserve(EnvList.size());
  for (const TJson& e : EnvList) env.push_back(e.is_string() ? e.get<std::string>() : e.dump());
  return env;
}

// The executable to start for the first word of the command line. A relative
// name is found in the program's directory (where a program or launcher
// deployed beside it lies), a bare name failing that on PATH.
void ChooseExecutable(platform::TLaunchOptions& options, const std::string& programDir) {
  std::string& name = options.Program;
  options.SearchPath = false;
  if (name.empty() || name[0] == '/') return;
  if (name.find('/') == std::string::npos) {
    if (platform::FileExists(programDir + name)) {
      name = programDir + name;
    } else {
      options.SearchPath = true;
    }
    return;
  }
  name = programDir + name;
}

// The longest value an environment variable may have, in UTF-16 units.
constexpr size_t kMaxEnvValueChars = 32767;

// The length of UTF-8 text in UTF-16 units (a byte that starts no sequence
// counts as one).
size_t Utf16Length(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++n;
    if (c >= 0xF0) ++n;  // outside the basic plane: a surrogate pair
  }
  return n;
}

// A variable name for a message: quoted, cut short when very long.
std::string ShownName(const std::string& name) {
  constexpr size_t kShown = 100;
  if (name.size() <= kShown) return "'" + name + "'";
  return "'" + name.substr(0, kShown) + "...'";
}

// Waits for a program whose standard output and error go to the two pipes,
// draining both meanwhile so that it never blocks on a full pipe. The program
// leaves the process list before it is collected.
int64_t WaitDraining(const platform::TProcess& process, util::TPipe& err, util::TPipe& out,
                     TProcessListing& listing) {
  for (;;) {
    err.PartialRead();
    out.PartialRead();
    if (platform::HasExited(process)) {
      listing.Release();
      err.PartialRead();
      out.PartialRead();
      return platform::WaitProcess(process);
    }
    if (!platform::WaitReadable(out.fRead, 1)) platform::WaitReadable(err.fRead, 1);
  }
}

// Which remote method a RunProcess call serves, for the process list.
const char* StartedBy(bool AgentMode, bool WaitForExit) {
  if (AgentMode) return "TServerMethods.Debug";
  return WaitForExit ? "TServerMethods.PutFile" : "TServerMethods.Run";
}

}  // namespace

bool TServerMethods::PlanLaunch(const std::string& Dir, const std::string& Name,
                                const std::string& Params, const std::string& WorkDir,
                                const TJson& EnvList, bool AgentMode, const std::string& Launcher,
                                TLaunchPlan& plan) {
  const std::string path = Name.empty() ? std::string() : ResolveFilePath(Dir, Name);
  const bool verbose = TServerContainer::IsVerbose();
  if (verbose) VerboseLine(path, Params);

  if (!platform::FileExists(GetExtendedPath(path))) {
    SetError("Could not find program, '" + path + "'", kErrNotFound);
    return false;
  }

  // The program starts in WorkDir when that exists, else in its own
  // directory. Only the child changes directory; the server never does.
  std::string work_dir = DirectoryPart(path);
  if (!WorkDir.empty()) {
    std::string wanted = ResolveDir(WorkDir);
    if (platform::DirectoryExists(GetExtendedPath(wanted))) work_dir = wanted;
  }

  std::fflush(stdout);
  std::fflush(stderr);

  platform::TLaunchOptions& options = plan.Options;
  options.Env = EnvironmentFrom(EnvList);
  options.WorkDir = GetExtendedPath(work_dir);
  // Without a launcher a program gets a console of its own: a session of
  // its own with its streams on /dev/null. The agent and launched programs
  // share the server's console.
  options.NewSession = !AgentMode && Launcher.empty();

  std::string command_line = util::BuildCommandLine(path, Params);
  if (!Launcher.empty()) {
    command_line = util::WrapWithLauncher(Launcher, command_line);
    if (verbose) VerboseLine(command_line, "");
  }
  options.Args = util::SplitCommandLine(command_line);
  if (options.Args.empty()) options.Args.push_back(path);
  options.Program = options.Args[0];
  ChooseExecutable(options, DirectoryPart(path));
  plan.Path = path;
  plan.CommandLine = command_line;
  return true;
}

platform::TProcess TServerMethods::LaunchPlanned(const TLaunchPlan& plan) {
  try {
    return platform::LaunchProcess(plan.Options);
  } catch (const platform::EOSError& e) {
    throw ECreateProcess(
        util::FormatCreateProcessError(platform::SystemErrorText(e.Code()), plan.Path));
  }
}

bool TServerMethods::RunProcess(const std::string& Dir, const std::string& Name,
                                const std::string& Params, const std::string& WorkDir,
                                const TJson& EnvList, bool AgentMode, const std::string& Launcher,
                                const std::string& /*UserName*/, bool WaitForExit,
                                TCallback* /*ListenerCallback*/,
                                std::atomic<int64_t>* ProcessHandle,
                                std::atomic<int64_t>* ThreadId) {
  bool result = false;
  try {
    TLaunchPlan plan;
    if (!PlanLaunch(Dir, Name, Params, WorkDir, EnvList, AgentMode, Launcher, plan)) return false;
    platform::TLaunchOptions& options = plan.Options;
    const std::string& command_line = plan.CommandLine;

    std::optional<util::TPipe> err_pipe, out_pipe;
    const bool capture = WaitForExit && !AgentMode;
    if (capture) {
      err_pipe.emplace();
      out_pipe.emplace();
      err_pipe->SetLimit(kWaitedOutputLimit);
      out_pipe->SetLimit(kWaitedOutputLimit);
      options.StdErr = err_pipe->fWrite;
      options.StdOut = out_pipe->fWrite;
      options.NewSession = true;  // no standard input: /dev/null
    }

    platform::TProcess process = LaunchPlanned(plan);
    result = true;
    util::TLog::WriteVerbose("program started: " + util::LogQuote(command_line) + " (process " +
                             std::to_string(process.Pid()) + ")");
    if (ProcessHandle != nullptr) *ProcessHandle = process.Pid();
    TRunningProcess entry{process.Pid(),
                          this->Name(),
                          command_line,
                          platform::NowUtc().Sec,
                          StartedBy(AgentMode, WaitForExit),
                          options.NewSession};

    if (!WaitForExit) {
      TProcessRegistry::Add(std::move(entry));
      const int64_t pid = process.Pid();
      platform::DetachProcess(process, [pid] { TProcessRegistry::Remove(pid); });
    } else if (AgentMode) {
      TProcessListing listing(std::move(entry));
      if (ThreadId != nullptr) *ThreadId = process.Pid();
      platform::WaitExited(process);
      listing.Release();
      platform::WaitProcess(process);
    } else {
      TProcessListing listing(std::move(entry));
      int64_t code = WaitDraining(process, *err_pipe, *out_pipe, listing);
      if (code < 0) code = 0;  // the status could not be read
      if (code != 0) {
        std::vector<std::string> err_lines, out_lines;
        err_pipe->GetList(&err_lines);
        out_pipe->GetList(&out_lines);
        SetError(util::FormatExecuteError(command_line, static_cast<uint32_t>(code), err_lines,
                                          out_lines),
                 kErrProgramFailed);
        result = false;
      }
    }
  } catch (const ECreateProcess& e) {
    SetError(e.what(), kErrCannotStart);
    result = false;
  } catch (const std::exception& e) {
    SetError(e.what(), kErrOther);
    result = false;
  }
  return result;
}

bool TServerMethods::Run(const std::string& Dir, const std::string& Name, const std::string& Params,
                         const std::string& WorkDir, const TJson& EnvList,
                         const std::string& Launcher, const std::string& UserName, int32_t& Pid,
                         std::string& CommandFile, TCallback* ListenerCallback) {
  CommandFile.clear();
  std::atomic<int64_t> pid{0};
  bool ok = RunProcess(Dir, Name, Params, WorkDir, EnvList, false, Launcher, UserName, false,
                       ListenerCallback, &pid, nullptr);
  Pid = static_cast<int32_t>(pid.load());
  return ok;
}

std::string TServerMethods::GetEnv(const std::string& Name) {
  try {
    return platform::GetEnvVar(Name).value_or("");
  } catch (const std::exception& e) {
    SetError(e.what(), kErrOther);
    return "";
  }
}

TJson TServerMethods::GetEnvEx() {
  try {
    TJson list = TJson::array();
    for (const std::string& entry : platform::EnvironmentList()) {
      size_t eq = entry.find('=');
      if (eq == std::string::npos || eq == 0) continue;  // hidden or malformed entries
      list.push_back(entry.substr(0, eq));
      list.push_back(entry.substr(eq + 1));
    }
    return list;
  } catch (const std::exception& e) {
    SetError(e.what(), kErrOther);
    return nullptr;
  }
}

bool TServerMethods::SetEnvEx(const std::string& Name, const std::string& Value) {
  try {
    const std::string what = "Cannot set environment variable " + ShownName(Name) + ": ";
    size_t chars = Utf16Length(Value);
    if (chars > kMaxEnvValueChars) {
      SetError(what + "its value has " + std::to_string(chars) + " characters, more than " +
                   std::to_string(kMaxEnvValueChars),
               kErrOther);
      return false;
    }
    switch (platform::SetEnvVarWithinLimits(Name, Value)) {
      case platform::ESetEnv::Done:
        return true;
      case platform::ESetEnv::Refused:
        return false;
      case platform::ESetEnv::TooLarge:
        break;
    }
    SetError(what + "the environment would be too large to start a program", kErrOther);
    return false;
  } catch (const std::exception& e) {
    SetError(e.what(), kErrOther);
    return false;
  }
}

bool TServerMethods::SetSDKPath(const std::string& SDKPath, std::string& SDKPathEx) {
  SDKPathEx.clear();
  try {
    std::string path = SDKPath.empty() ? std::string() : ResolvePath(SDKPath);
    if (!path.empty() && !platform::DirectoryExists(GetExtendedPath(path))) {
      SetError("Directory does not exist: " + path, kErrDirNotFound);
      return false;
    }
    if (!path.empty() && path.back() != '/') path += '/';
    if (TServerContainer::SetSystemRoot(path, "")) return true;
    SetError(TServerContainer::GetTranslateErrors(), kErrTranslation);
    return false;
  } catch (const std::exception& e) {
    SetError(e.what(), kErrOther);
    return false;
  }
}

}  // namespace korvid
