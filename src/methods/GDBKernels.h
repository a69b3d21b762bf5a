// The registry of debugger kernels (kernel id -> kernel) and the work of the
// debugger-kernel remote methods (GDBStart ... GDBGetLastError). The main
// routine keeps one for the whole process; tests build their own.
//
// Kernels belong to the registry, not to a session: any authorized session
// that knows an id may use, stop or query that kernel. The registry lock is
// held only for registration, lookup, removal and the walks of StopAll and
// the sweep, never while a kernel works; a looked-up kernel is kept alive by
// its shared_ptr while a call uses it, also after GDBStop removed it.
//
// A kernel whose starting session has ended and that no session has used for
// its grace period is shut down and removed by a background sweep (logged).
//
// The methods throw methods::ERemoteError; an unknown id records the text
// "Invalid GDB kernel id: <id>" and leaves the recorded code as it was.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "methods/IdSequence.h"
#include "methods/MethodSettings.h"

namespace korvid {
class TGDBKernel;
}  // namespace korvid

namespace korvid::methods {

using TKernelClock = std::chrono::steady_clock;

class TKernelRegistry {
 public:
  TKernelRegistry() = default;
  // Destroys every remaining kernel (terminating its front end) and ends the
  // background sweep.
  ~TKernelRegistry() { FreeAll(); }
  TKernelRegistry(const TKernelRegistry&) = delete;
  TKernelRegistry& operator=(const TKernelRegistry&) = delete;

  // ---- The remote methods' work -------------------------------------------
  // Starts a front end: a launcher path given by the client always means a
  // GDB kernel; without one, KernelType picks the kind and the configured
  // debugger path. Returns the new id (code 7 when the front end does not
  // start). `owner` is the starting session. Code 7 as well, before anything
  // starts, when `owner` already runs settings.SessionKernels() kernels or
  // the registry settings.Kernels() (kernels being started count too; those
  // of an ended session count for the total only).
  int32_t Start(const TMethodSettings& settings, const std::string& launcherPath,
                int32_t kernelType, const void* owner, int64_t& capabilities);
  // Ends the front end now, also while calls of other sessions are blocked
  // in it (they return with an error), and removes the id.
  void Stop(int32_t id);
  void Interrupt(int32_t id, int32_t pid);
  void Log(int32_t id, const std::string& value, bool includeCRLF);
  void Terminate(int32_t id, int32_t pid);
  bool SendRequest(int32_t id, const std::string& request);
  // Waits for the next reply; a caller whose connection has ended stops
  // waiting.
  bool GetReply(int32_t id, std::string& reply);
  // The kernel's last error; nullopt for an unknown id.
  std::optional<std::string> LastError(int32_t id, bool readError);

  // ---- The relay methods' work (GDB.*) ----------------------------------------
  // Starts the configured GDB as a relay kernel (see TGDBKernel::SetRelayLaunch)
  // that ends with its starting session: when `owner` ends, the kernel is
  // shut down at once, not after a grace period. Returns the new id.
  int32_t StartRelay(const TMethodSettings& settings, const std::string& interpreter,
                     const std::vector<std::string>& args, const std::string& workDir,
                     const std::vector<std::string>& env, const void* owner, int64_t& capabilities);
  // Output since the last read (TGDBKernel::ReadAvailable); a caller whose
  // connection has ended stops waiting.
  bool ReadAvailable(int32_t id, int waitMs, std::string& out, std::string& err, bool& ended);
  bool WriteRaw(int32_t id, const std::string& bytes);
  bool InterruptFrontEnd(int32_t id);

  // ---- The registry ---------------------------------------------------------
  // Registers a started kernel under a new id and returns the id. The first
  // id of a registry is random from 0 to 9999, every later one the next
  // number. `owner` is the starting session (null: none, never swept);
  // `grace` how long the kernel is kept unused once that session has ended.
  // `endWithOwner`: the kernel is shut down as soon as that session ends.
  int32_t Register(std::shared_ptr<TGDBKernel> kernel, const void* owner = nullptr,
                   std::chrono::milliseconds grace = std::chrono::minutes(5),
                   bool endWithOwner = false);
  // The kernel with that id, or null with `error` set to "Invalid GDB kernel
  // id: <id>". Counts as a use of the kernel.
  std::shared_ptr<TGDBKernel> Find(int32_t id, std::string& error);
  // Removes the id; returns the kernel it named (null when absent).
  std::shared_ptr<TGDBKernel> Remove(int32_t id);
  // The session `owner` has ended: the grace periods of its kernels start;
  // those registered to end with it are shut down and removed now.
  void SessionEnded(const void* owner);
  // Shuts down and removes every kernel whose session has ended and that has
  // been unused for its grace period by `now`; returns their ids. The
  // background sweep calls it; tests call it with a later `now`.
  std::vector<int32_t> SweepUnused(TKernelClock::time_point now);
  // Stops every registered kernel so that a waiting GetReply returns; runs in
  // the stop sequence before the RPC server stops. Kernels stay registered.
  void StopAll();
  // Destroys every remaining kernel and ends the background sweep.
  void FreeAll();

 private:
  struct TEntry {
    std::shared_ptr<TGDBKernel> Kernel;
    const void* Owner = nullptr;  // the starting session while it lives
    bool OwnerEnded = false;
    bool EndWithOwner = false;
    std::chrono::milliseconds Grace{0};
    TKernelClock::time_point LastUse;
  };

  class TStartPlace;
  // Counts a kernel about to start against the limits (throws past them).
  std::unique_ptr<TStartPlace> TakeStartPlace(const TMethodSettings& settings, const void* owner);
  // The kernel with that id; throws the unknown-id error.
  std::shared_ptr<TGDBKernel> Use(int32_t id);
  int32_t NewId();                               // with the lock held
  std::chrono::milliseconds SweepPause() const;  // with the lock held
  void StartSweeper();                           // with the lock held
  void SweepLoop();

  std::mutex lock_;
  std::map<int32_t, TEntry> kernels_;
  TIdSequence ids_;
  // Kernels being started, in all and by starting session.
  int64_t starting_ = 0;
  std::map<const void*, int64_t> startingFor_;
  std::condition_variable wake_;
  std::thread sweeper_;
  bool sweeperStop_ = false;
};

}  // namespace korvid::methods
