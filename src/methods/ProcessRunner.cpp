// Starting programs: the launch plan under the path rules, the start, and
// the wait of waited runs.
#include "methods/ProcessRunner.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "methods/ProcessRegistry.h"
#include "methods/RemoteError.h"
#include "platform/Files.h"
#include "platform/Time.h"
#include "util/CommandLine.h"
#include "util/ConsoleLine.h"
#include "util/Log.h"
#include "util/OSFailure.h"
#include "util/PathStyle.h"
#include "util/PipeUtil.h"

namespace korvid::methods {

namespace {

using rpc::TJson;

// What a waited run keeps of each output stream: its text then fits the
// answer that carries it. The rest is drained and dropped.
constexpr size_t kWaitedOutputLimit = 1u << 20;

// The directory part of a path, with its trailing separator.
std::string DirectoryPart(const std::string& path) {
  return util::DirectoryPart(path, platform::NativePathStyle());
}

std::string Extended(const std::string& path) {
  return util::ExtendedPath(path, platform::NativePathStyle());
}

void VerboseLine(const std::string& shown, const std::string& params) {
  util::WriteConsoleLine(" command_line: \"" + shown + "\" " + params);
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
  const util::PathStyle style = platform::NativePathStyle();
  if (name.empty() || util::IsDrivePath(name, style) || util::IsSeparator(name[0], style)) return;
  const bool bare = std::none_of(name.begin(), name.end(),
                                 [style](char c) { return util::IsSeparator(c, style); });
  if (bare) {
    if (platform::FileExists(programDir + name)) {
      name = programDir + name;
    } else {
      options.SearchPath = true;
    }
    return;
  }
  name = programDir + name;
}

// The program starts in WorkDir, or in its own directory when none is
// given. A working directory that is not a directory is an error: a program
// started elsewhere than asked can do damage. Only the child changes
// directory; the server never does.
std::string WorkingDirectory(const TRunRequest& request, const std::string& path) {
  if (request.WorkDir.empty()) return DirectoryPart(path);
  const std::string wanted =
      request.ResolveDir ? request.ResolveDir(request.WorkDir) : request.WorkDir;
  if (!platform::DirectoryExists(Extended(wanted))) {
    throw ERemoteError(kErrOther, "Working directory not found or not a directory, '" + wanted +
                                      "' (given as '" + request.WorkDir + "')");
  }
  return wanted;
}

// Waits for a program whose standard output and error go to the two pipes,
// draining both meanwhile so that it never blocks on a full pipe. The program
// leaves the process list before it is collected.
int64_t WaitDraining(platform::TProcess& process, util::TPipe& err, util::TPipe& out,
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
    if (!platform::WaitReadable(out.ReadEnd(), 1)) platform::WaitReadable(err.ReadEnd(), 1);
  }
}

// Which remote method a run serves, for the process list.
const char* StartedBy(const TRunRequest& request) {
  if (request.AgentMode) return "TServerMethods.Debug";
  return request.WaitForExit ? "TServerMethods.PutFile" : "TServerMethods.Run";
}

// A text that the program would receive cut at its first NUL (argv and the
// environment are NUL-ended C texts) is refused instead: what would run is
// not what the client asked for.
void CheckNoNul(const std::string& what, const std::string& text) {
  const size_t nul = text.find('\0');
  if (nul == std::string::npos) return;
  constexpr size_t kShown = 240;
  const std::string shown =
      text.size() <= kShown ? util::LogQuote(text) : util::LogQuote(text.substr(0, kShown)) + "...";
  throw ERemoteError(kErrOther, "Invalid " + what + " " + shown +
                                    ": it holds a NUL character at byte " + std::to_string(nul) +
                                    ", which no program argument or environment "
                                    "entry may hold");
}

void CheckTexts(const TRunRequest& request) {
  CheckNoNul("launcher", request.Launcher);
  CheckNoNul("parameters", request.Params);
  CheckNoNul("working directory", request.WorkDir);
  if (!request.EnvList.is_array()) return;
  for (const TJson& e : request.EnvList) {
    if (e.is_string()) CheckNoNul("environment entry", e.get_ref<const std::string&>());
  }
}

}  // namespace

TLaunchPlan TProcessRunner::Plan(const TRunRequest& request) const {
  CheckTexts(request);
  const std::string& path = request.Program;
  const bool verbose = settings_.IsVerbose();
  if (verbose) VerboseLine(path, request.Params);

  if (!platform::FileExists(Extended(path))) {
    throw ERemoteError(kErrNotFound, "Could not find program, '" + path + "'");
  }
  const std::string work_dir = WorkingDirectory(request, path);

  std::fflush(stdout);
  std::fflush(stderr);

  TLaunchPlan plan;
  platform::TLaunchOptions& options = plan.Options;
  options.Env = EnvironmentFrom(request.EnvList);
  options.WorkDir = Extended(work_dir);
  // Without a launcher a program gets a console of its own: a session of
  // its own with its streams on /dev/null. The agent and launched programs
  // share the server's console.
  options.NewSession = !request.AgentMode && request.Launcher.empty();

  std::string command_line = util::BuildCommandLine(path, request.Params);
  if (!request.Launcher.empty()) {
    command_line = util::WrapWithLauncher(request.Launcher, command_line);
    if (verbose) VerboseLine(command_line, "");
  }
  options.Args = util::SplitCommandLine(command_line);
  if (options.Args.empty()) options.Args.push_back(path);
  options.Program = options.Args[0];
  ChooseExecutable(options, DirectoryPart(path));
  plan.Path = path;
  plan.CommandLine = command_line;
  return plan;
}

platform::TProcess TProcessRunner::Launch(const TLaunchPlan& plan) {
  platform::TProcess process;
  if (std::optional<platform::EOSError> failed =
          util::OSFailure([&] { process = platform::LaunchProcess(plan.Options); })) {
    throw ERemoteError(kErrCannotStart,
                       util::FormatCreateProcessError(failed->SystemText(), plan.Path));
  }
  return process;
}

void TProcessRunner::Run(const TRunRequest& request) const {
  TLaunchPlan plan = Plan(request);
  const bool capture = request.WaitForExit && !request.AgentMode;
  std::optional<util::TPipe> err_pipe, out_pipe;
  if (capture) {
    err_pipe.emplace();
    out_pipe.emplace();
    err_pipe->SetLimit(kWaitedOutputLimit);
    out_pipe->SetLimit(kWaitedOutputLimit);
    plan.Options.StdErr = err_pipe->WriteEnd();
    plan.Options.StdOut = out_pipe->WriteEnd();
    plan.Options.NewSession = true;  // no standard input: /dev/null
  }

  platform::TProcess process = Launch(plan);
  util::TLog::WriteVerbose("program started: " + util::LogQuote(plan.CommandLine) + " (process " +
                           std::to_string(process.Pid()) + ")");
  if (request.ProcessHandle != nullptr) *request.ProcessHandle = process.Pid();
  TRunningProcess entry{process.Pid(),          request.Session,    plan.CommandLine,
                        platform::NowUtc().Sec, StartedBy(request), plan.Options.NewSession};

  if (!request.WaitForExit) {
    TProcessRegistry::Add(std::move(entry), process.Duplicate());
    const int64_t pid = process.Pid();
    platform::DetachProcess(std::move(process), [pid] { TProcessRegistry::Remove(pid); });
    return;
  }
  TProcessListing listing(std::move(entry), process);
  if (request.AgentMode) {
    if (request.ThreadId != nullptr) *request.ThreadId = process.Pid();
    platform::WaitExited(process);
    listing.Release();
    platform::WaitProcess(process);
    return;
  }
  int64_t code = WaitDraining(process, *err_pipe, *out_pipe, listing);
  if (code < 0) code = 0;  // the status could not be read
  if (code == 0) return;
  std::vector<std::string> err_lines, out_lines;
  err_pipe->GetList(&err_lines);
  out_pipe->GetList(&out_lines);
  throw ERemoteError(kErrProgramFailed,
                     util::FormatExecuteError(plan.CommandLine, static_cast<uint32_t>(code),
                                              err_lines, out_lines));
}

}  // namespace korvid::methods
