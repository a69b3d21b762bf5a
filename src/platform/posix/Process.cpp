/*
 * Starts, waits for, signals and inspects processes known by their pid. LaunchProcess builds
 * posix_spawn records and returns a TProcess marked as a child. Only such children can be
 * collected with waitpid, which marks them collected so later calls no longer touch a pid that may
 * be reused. PeekExit and PeekExitStatus use waitid with WNOWAIT, so the status stays for a later
 * WaitProcess. BelongsToGroupOf reads /proc to decide whether a pid is the leader, in its group or
 * below it.
 */
#include "platform/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/Env.h"
#include "platform/OsPrimitives.h"
#include "platform/ProcessReaper.h"
#include "platform/posix/PosixError.h"

namespace korvid::platform {

namespace {

// posix_spawn's attribute and file-action records, released on every path.
struct TSpawnRecords {
  posix_spawnattr_t Attr;
  posix_spawn_file_actions_t Actions;
  TSpawnRecords() {
    posix_spawnattr_init(&Attr);
    posix_spawn_file_actions_init(&Actions);
  }
  ~TSpawnRecords() {
    posix_spawn_file_actions_destroy(&Actions);
    posix_spawnattr_destroy(&Attr);
  }
};

// posix_spawn and its attribute setters return the error number instead of setting errno, so rc
// itself is the error.
void Check(int rc, const std::string& program) {
  if (rc != 0) throw PosixError("Cannot start " + program, rc);
}

// The exit code as is, or 128 plus the signal number for a killed process: SIGKILL (9) gives 137;
// any other status gives -1.
int64_t DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

// The id is the handle here: nothing to open, duplicate or close.
struct TProcessAccess {
  static TProcess Make(int64_t pid, bool child, bool collected) {
    TProcess process;
    process.pid_ = pid;
    process.child_ = child;
    process.collected_ = collected;
    return process;
  }
  static bool IsChild(const TProcess& process) { return process.child_; }
  static void MarkCollected(TProcess& process) { process.collected_ = true; }
};

TProcess TProcess::FromId(int64_t pid) {
  return TProcessAccess::Make(pid, false, false);
}

TProcess TProcess::AdoptChild(int64_t pid) {
  return TProcessAccess::Make(pid, true, false);
}

// The copy is never a child, so WaitProcess or TryWaitProcess on it gives -1; only the original
// can collect the process.
TProcess TProcess::Duplicate() const {
  return TProcessAccess::Make(pid_, false, collected_);
}

TProcess LaunchProcess(const TLaunchOptions& options) {
  if (options.Program.empty()) throw PosixError("Cannot start an unnamed program", ENOENT);
  TSpawnRecords rec;
  // SETSIGMASK with the empty set below unblocks every signal in the child, whatever the launching
  // thread blocks.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // A new session already makes the child a group leader, so OwnGroup is only applied without one.
  if (options.NewSession) {
    flags |= POSIX_SPAWN_SETSID;
  } else if (options.OwnGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 makes the child's own pid its process group id.
    Check(posix_spawnattr_setpgroup(&rec.Attr, 0), options.Program);
  }
  Check(posix_spawnattr_setflags(&rec.Attr, flags), options.Program);
  sigset_t none;
  sigemptyset(&none);
  Check(posix_spawnattr_setsigmask(&rec.Attr, &none), options.Program);
  // Signals the server ignores (SIGPIPE) are not ignored by the child.
  sigset_t all;
  sigfillset(&all);
  // SIGKILL and SIGSTOP cannot have their action changed, so they stay out of the default set.
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  Check(posix_spawnattr_setsigdefault(&rec.Attr, &all), options.Program);

  const TNativeHandle std_handles[3] = {options.StdIn, options.StdOut, options.StdErr};
  for (int fd = 0; fd < 3; ++fd) {
    // A negative handle leaves the descriptor inherited, except in a new session, where it is
    // bound to /dev/null instead, read-only for stdin.
    if (std_handles[fd] >= 0) {
      Check(posix_spawn_file_actions_adddup2(&rec.Actions, static_cast<int>(std_handles[fd]), fd),
            options.Program);
    } else if (options.NewSession) {
      Check(posix_spawn_file_actions_addopen(&rec.Actions, fd, "/dev/null",
                                             fd == 0 ? O_RDONLY : O_WRONLY, 0),
            options.Program);
    }
  }
  // Whatever else the server holds (also a descriptor some library opened
  // without close-on-exec) stays out of the child.
  Check(posix_spawn_file_actions_addclosefrom_np(&rec.Actions, 3), options.Program);
  if (!options.WorkDir.empty()) {
    Check(posix_spawn_file_actions_addchdir_np(&rec.Actions, options.WorkDir.c_str()),
          options.Program);
  }

  // envp and argv point into env_texts and arg_texts, which must live until the spawn call below.
  std::vector<std::string> env_texts = options.Env ? *options.Env : EnvironmentList();
  std::vector<char*> envp;
  envp.reserve(env_texts.size() + 1);
  for (std::string& e : env_texts) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> arg_texts = options.Args;
  // Without arguments the program name serves as argv[0].
  if (arg_texts.empty()) arg_texts.push_back(options.Program);
  std::vector<char*> argv;
  argv.reserve(arg_texts.size() + 1);
  for (std::string& a : arg_texts) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc;
  // The PATH search is only used for a bare name; a name with a slash, e.g. ./tool, is taken as a
  // path.
  bool search = options.SearchPath && options.Program.find('/') == std::string::npos;
  if (search) {
    rc = posix_spawnp(&pid, options.Program.c_str(), &rec.Actions, &rec.Attr, argv.data(),
                      envp.data());
  } else {
    rc = posix_spawn(&pid, options.Program.c_str(), &rec.Actions, &rec.Attr, argv.data(),
                     envp.data());
  }
  Check(rc, options.Program);
  return TProcessAccess::Make(pid, true, false);
}

namespace {

// A process that can still be reached by its id: neither unset nor collected.
bool Reachable(const TProcess& process) {
  return process.Valid() && !process.Collected();
}

// waitpid of a child; the status once the process has ended (it is collected then),
// nullopt while it runs (WNOHANG only), -1 when it cannot be waited for.
std::optional<int64_t> Collect(TProcess& process, int flags) {
  // An unset, already collected or non-child process gives -1 without waiting, so a pid is never
  // waited for twice.
  if (!Reachable(process) || !TProcessAccess::IsChild(process)) return -1;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(static_cast<pid_t>(process.Pid()), &status, flags);
  } while (r < 0 && errno == EINTR);
  // waitpid returns 0 only under WNOHANG while the child still runs.
  if (r == 0) return std::nullopt;
  if (r < 0) return -1;
  TProcessAccess::MarkCollected(process);
  return DecodeStatus(status);
}

}  // namespace

int64_t WaitProcess(TProcess& process) {
  return Collect(process, 0).value_or(-1);
}

std::optional<int64_t> TryWaitProcess(TProcess& process) {
  return Collect(process, WNOHANG);
}

void KillProcess(const TProcess& process) {
  // The result of kill is ignored; a process already gone is no error here.
  if (Reachable(process)) ::kill(static_cast<pid_t>(process.Pid()), SIGKILL);
}

bool TerminateProcess(const TProcess& process) {
  return Reachable(process) && ::kill(static_cast<pid_t>(process.Pid()), SIGTERM) == 0;
}

void DetachProcess(TProcess&& process, std::function<void()> onExit) {
  // An unreachable process is not handed on, so onExit is not run for it.
  if (Reachable(process)) ReapInBackground(std::move(process), std::move(onExit));
}

namespace {

// waitid without collecting the child; true once it has ended or cannot be
// waited for.
bool PeekExit(const TProcess& process, int flags) {
  if (!Reachable(process)) return true;
  siginfo_t info{};
  int r;
  do {
    // si_pid is cleared before every call so that, under WNOHANG, a 0 left there means the child
    // still runs.
    info.si_pid = 0;
    r = ::waitid(P_PID, static_cast<id_t>(process.Pid()), &info, WEXITED | WNOWAIT | flags);
  } while (r < 0 && errno == EINTR);
  // A failing waitid counts as ended, so callers stop waiting on a process that cannot be waited
  // for.
  return r < 0 || info.si_pid != 0;
}

}  // namespace

const std::vector<os::TSignalName>& os::SignalTable() {
  static const std::vector<TSignalName> table = {
      {"HUP", SIGHUP},   {"INT", SIGINT},   {"QUIT", SIGQUIT}, {"KILL", SIGKILL}, {"USR1", SIGUSR1},
      {"USR2", SIGUSR2}, {"TERM", SIGTERM}, {"CONT", SIGCONT}, {"STOP", SIGSTOP}, {"TSTP", SIGTSTP},
  };
  return table;
}

int os::SignalLimit() {
  // NSIG is one more than the highest signal number.
  return NSIG;
}

bool WaitExited(const TProcess& process) {
  // Unlike HasExited, an unreachable process gives false here; without WNOHANG PeekExit blocks
  // until the child ends.
  return Reachable(process) && PeekExit(process, 0);
}

bool HasExited(const TProcess& process) {
  return PeekExit(process, WNOHANG);
}

std::optional<int64_t> PeekExitStatus(const TProcess& process) {
  if (!Reachable(process)) return -1;
  siginfo_t info{};
  int r;
  do {
    info.si_pid = 0;
    r = ::waitid(P_PID, static_cast<id_t>(process.Pid()), &info, WEXITED | WNOWAIT | WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return -1;
  if (info.si_pid == 0) return std::nullopt;
  // For an exited child si_status is the exit code; otherwise it is the signal, mapped as in
  // DecodeStatus.
  if (info.si_code == CLD_EXITED) return info.si_status;
  return 128 + info.si_status;  // CLD_KILLED, CLD_DUMPED
}

void SignalProcess(const TProcess& process, int signal, bool group) {
  if (!process.Valid()) throw PosixError("Cannot signal process 0", ESRCH);
  pid_t pid = static_cast<pid_t>(process.Pid());
  // A collected pid may already belong to another process, so it is refused with ESRCH instead of
  // signalled.
  if (process.Collected()) {
    throw PosixError(
        "Cannot send signal " + SignalName(signal) + " to process " + std::to_string(pid), ESRCH);
  }
  // With group set, the negative pid sends the signal to the whole process group whose id is pid.
  if (::kill(group ? -pid : pid, signal) != 0) {
    throw PosixError(
        "Cannot send signal " + SignalName(signal) + " to process " + std::to_string(pid), errno);
  }
}

namespace {

// The parent and the process group of a process, from /proc/<pid>/stat;
// false when it cannot be read.
bool ReadStat(int64_t pid, int64_t& parent, int64_t& group) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return false;
  // The name in parentheses may hold any byte: the fields follow its last ')'.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(text.substr(close + 1));
  std::string state;
  // After the name come the state, the parent pid and the process group id, in that order.
  return static_cast<bool>(fields >> state >> parent >> group);
}

// The process that traces `pid` (0: none), from /proc/<pid>/status.
int64_t TracerOf(int64_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    // A starts-with test; the number begins after the 10 characters of "TracerPid:".
    if (line.rfind("TracerPid:", 0) == 0) return std::strtoll(line.c_str() + 10, nullptr, 10);
  }
  return 0;
}

// The leader itself, a member of its group or a descendant of it.
bool InGroupOrBelow(int64_t pid, int64_t leader) {
  int64_t parent = 0, group = 0;
  if (pid == leader) return true;
  if (!ReadStat(pid, parent, group)) {
    // Without /proc only the group is checked, not the line of parents.
    const pid_t g = ::getpgid(static_cast<pid_t>(pid));
    return g > 0 && g == leader;
  }
  if (group == leader) return true;
  // Up the line of parents; bounded, since ids can be reused meanwhile.
  for (int depth = 0; depth < 256 && parent > 1; ++depth) {
    if (parent == leader) return true;
    int64_t next = 0;
    // group is refilled with the parent's group, so each ancestor's group is checked as well as
    // the ancestor itself.
    if (!ReadStat(parent, next, group)) return false;
    if (group == leader) return true;
    parent = next;
  }
  return false;
}

}  // namespace

bool BelongsToGroupOf(int64_t pid, const TProcess& leader) {
  if (pid <= 0 || !Reachable(leader)) return false;
  if (InGroupOrBelow(pid, leader.Pid())) return true;
  const int64_t tracer = TracerOf(pid);
  // A pid also belongs when its tracer lies in the group or below it; a tracer equal to the pid
  // itself is not followed.
  return tracer > 0 && tracer != pid && InGroupOrBelow(tracer, leader.Pid());
}

int InterruptSignal() {
  return SIGINT;
}

int KillSignal() {
  return SIGKILL;
}

int64_t CurrentProcessId() {
  return ::getpid();
}

}  // namespace korvid::platform
