// Starting and waiting for child processes (posix_spawn on POSIX). No shell is
// involved; the child receives exactly the descriptors named for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "platform/Pipe.h"

namespace korvid::platform {

struct TLaunchOptions {
  std::string Program;             // path of the executable (not searched on PATH)
  std::vector<std::string> Args;   // argv, Args[0] included
  // Environment as "NAME=value" texts; nullopt: the server's current environment.
  std::optional<std::vector<std::string>> Env;
  std::string WorkDir;             // empty: the server's current directory
  // What the child's standard streams become: a handle of ours, or kNoHandle
  // for /dev/null (when NewSession) or inheritance (otherwise).
  TNativeHandle StdIn = kNoHandle;
  TNativeHandle StdOut = kNoHandle;
  TNativeHandle StdErr = kNoHandle;
  bool NewSession = false;         // own session, standard streams on /dev/null by default
};

class TProcess {
 public:
  TProcess() = default;
  explicit TProcess(int64_t pid) : pid_(pid) {}
  int64_t Pid() const { return pid_; }
  bool Valid() const { return pid_ > 0; }

 private:
  int64_t pid_ = 0;
};

// Starts a process; throws EOSError with the system text on failure.
TProcess LaunchProcess(const TLaunchOptions& options);
// Waits for the process to end; returns its exit code (128 + N for signal N).
int64_t WaitProcess(const TProcess& process);
// Non-blocking: the exit code when the process has ended, else nullopt.
std::optional<int64_t> TryWaitProcess(const TProcess& process);
void KillProcess(const TProcess& process);        // SIGKILL
bool TerminateProcess(const TProcess& process);   // SIGTERM; false if it failed
// Reaps the process in the background when it ends (no zombie remains).
void DetachProcess(const TProcess& process);

}  // namespace korvid::platform
