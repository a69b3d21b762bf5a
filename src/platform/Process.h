// Starting and waiting for child processes (posix_spawn on POSIX). No shell is
// involved; the child receives exactly the descriptors named for it: its
// three standard handles, never another run's pipe ends.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Error.h"
#include "platform/Handle.h"
#include "platform/Pipe.h"

namespace korvid::platform {

struct TLaunchOptions {
  // Path of the executable. Without a separator it is looked up on PATH when
  // SearchPath is set; otherwise it is taken as it stands.
  std::string Program;
  bool SearchPath = false;
  std::vector<std::string> Args;  // argv, Args[0] included
  // Environment as "NAME=value" texts, passed verbatim; nullopt: the server's
  // current environment (Env.h, including SetEnvVar changes).
  std::optional<std::vector<std::string>> Env;
  // Current directory of the child only; empty: the server's. The server's
  // own current directory never changes.
  std::string WorkDir;
  // What the child's standard streams become: a handle of ours, or kNoHandle
  // for /dev/null (when NewSession) or the server's own stream (otherwise).
  TNativeHandle StdIn = kNoHandle;
  TNativeHandle StdOut = kNoHandle;
  TNativeHandle StdErr = kNoHandle;
  bool NewSession = false;  // a session of its own (the "own console")
  // A process group of its own (a job on Windows) in the server's session and
  // console, so that a hang-up or Ctrl-C meant for the server's job does not
  // reach it, and the group can be told apart. Implied by NewSession.
  bool OwnGroup = false;
};

// A process, owned: move-only, like the handle it holds. A started child
// (LaunchProcess) is collected by exactly one of WaitProcess, TryWaitProcess
// (until it reports the end) or DetachProcess; until then its id stays taken,
// so nothing done through this object reaches a process that merely
// inherited a recycled id. The destructor neither waits for nor ends the
// process: it only lets go of what the object holds (on Windows, the process
// and job handles; on POSIX the id is the handle).
class TProcess {
 public:
  TProcess() = default;
  ~TProcess() = default;
  TProcess(TProcess&& other) noexcept { *this = std::move(other); }
  TProcess& operator=(TProcess&& other) noexcept {
    if (this != &other) {
      pid_ = std::exchange(other.pid_, 0);
      child_ = std::exchange(other.child_, false);
      collected_ = std::exchange(other.collected_, false);
      handle_ = std::move(other.handle_);
      job_ = std::move(other.job_);
    }
    return *this;
  }
  TProcess(const TProcess&) = delete;
  TProcess& operator=(const TProcess&) = delete;

  // A process known only by its id: one this server did not start (a
  // debuggee, an agent). It can be signalled and watched, never collected; on
  // Windows an id that names no process gives an object whose calls fail.
  static TProcess FromId(int64_t pid);
  // A child of this process started by other means than LaunchProcess (the
  // tests' forkpty): collected like one LaunchProcess started.
  static TProcess AdoptChild(int64_t pid);
  // A second owner of the same process that may signal and watch it but
  // never collects it (for lists that outlive a wait, such as Process.List).
  TProcess Duplicate() const;

  int64_t Pid() const { return pid_; }
  bool Valid() const { return pid_ > 0; }
  // Collected by a wait: its id may name another process now.
  bool Collected() const { return collected_; }

 private:
  friend struct TProcessAccess;  // the per-OS implementation
  int64_t pid_ = 0;
  bool child_ = false;      // started by LaunchProcess: a wait may collect it
  bool collected_ = false;  // a wait collected it
  TUniqueHandle handle_;    // Windows: the process handle
  TUniqueHandle job_;       // Windows: the job of a child in a group of its own
};

// Starts a process; throws EOSError for a failed spawn or exec (NotFound for
// a missing program, AccessDenied for one that may not be run), with a
// message naming the program.
TProcess LaunchProcess(const TLaunchOptions& options);
// Waits for the process to end; returns its exit status (128 + N when signal
// N killed it). -1 when it cannot be waited for.
int64_t WaitProcess(TProcess& process);
inline int64_t WaitProcess(TProcess&& process) {
  return WaitProcess(process);
}
// Non-blocking: the exit status when the process has ended, else nullopt.
std::optional<int64_t> TryWaitProcess(TProcess& process);
void KillProcess(const TProcess& process);       // SIGKILL
bool TerminateProcess(const TProcess& process);  // SIGTERM; false if it failed
// The process is reaped in the background when it ends (no zombie remains);
// the reaper owns it from now on. `onExit`, when given, runs on the reaper's
// thread once the process has ended but before it is reaped, so its id
// cannot yet be reused meanwhile.
void DetachProcess(TProcess&& process, std::function<void()> onExit = {});
// Waits until the process has ended without collecting it (its id stays
// taken until one of the waits above collects it). False when it cannot be
// waited for.
bool WaitExited(const TProcess& process);
// Non-blocking WaitExited: true once the process has ended (or cannot be
// waited for); the process is not collected.
bool HasExited(const TProcess& process);
// Non-blocking, without collecting the process: its exit status (128 + N
// when signal N killed it) once it has ended, nullopt while it runs, -1 when
// it cannot be waited for.
std::optional<int64_t> PeekExitStatus(const TProcess& process);

// A signal by its portable name ("TERM", "SIGTERM") or number ("15"); nullopt
// for an unknown one. Names: HUP INT QUIT KILL USR1 USR2 TERM CONT STOP TSTP.
std::optional<int> SignalNumber(const std::string& name);
// The short name of a signal number ("TERM"), or its number as text.
std::string SignalName(int signal);
// Sends `signal` to the process, or to its whole process group when `group`
// (the process must lead one: started with NewSession). Throws EOSError.
void SignalProcess(const TProcess& process, int signal, bool group);
// The signal that interrupts a program as Ctrl-C does, and the one that kills.
int InterruptSignal();
int KillSignal();
// Whether process `pid` is `leader` or one of its own: a member of the group
// of a leader started with OwnGroup or NewSession, a descendant of it, or a
// process that one of those traces (a debuggee a debugger attached to). On
// Windows: the leader, its descendants and the processes of its job. False for ids of 0 and
// below and for a process that cannot be inspected.
bool BelongsToGroupOf(int64_t pid, const TProcess& leader);
// Id of the calling process.
int64_t CurrentProcessId();

}  // namespace korvid::platform
