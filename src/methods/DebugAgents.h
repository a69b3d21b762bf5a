// Debug agents: one TDebugKernelThread per running agent, kept in a registry
// under the client's key ("<ClientId>@<address>") so a repeated Debug request
// of the same client returns the agent that runs. The main routine keeps one
// registry for the whole process; tests build their own.
//
// Locking: DebugThreadsLock guards the registry, the sweep flag and the id
// counter. Debug holds it for the sweep, the lookup and the whole DoStart; a
// thread takes it once, after its agent has ended, to mark itself finished.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "methods/IdSequence.h"
#include "methods/MethodSettings.h"

namespace korvid {

namespace methods {
class TDebugAgents;
}  // namespace methods

class TDebugKernelThread {
 public:
  TDebugKernelThread(methods::TDebugAgents& registry, const methods::TMethodSettings& settings)
      : registry_(registry), settings_(settings) {}
  // Destroy: asks a running agent to quit (SIGTERM; SIGKILL when that fails
  // or the agent has not ended after kQuitGraceMs) and waits for the thread.
  ~TDebugKernelThread();
  TDebugKernelThread(const TDebugKernelThread&) = delete;
  TDebugKernelThread& operator=(const TDebugKernelThread&) = delete;

  // Called with DebugThreadsLock held: fills the fields, takes an id, starts
  // the thread and returns once it is about to start the agent (or has
  // already failed). Throws when the thread cannot be created.
  void DoStart(const std::string& Params, const std::string& UserName, int32_t PortNumber,
               bool Proc32);

  bool Terminated() const { return terminated_; }
  void Terminate() { terminated_ = true; }

  static constexpr int kQuitGraceMs = 30000;

  std::string FParams;
  std::string FUserName;
  bool proc32_ = true;
  std::atomic<bool> FIsRunning{false};
  std::atomic<bool> FIsReadyToRun{false};
  std::atomic<int32_t> FPort{0};
  std::atomic<int32_t> FId{0};
  std::atomic<int64_t> FProcessHandle{0};  // the agent's process id while it runs
  std::atomic<int64_t> FThreadId{0};       // the same id: its "primary thread"

 private:
  void Execute();
  // Runs the agent and returns at its end; failures are dropped.
  void RunAgent();
  // Returns when FIsReadyToRun is set or the thread body has ended before
  // that, looking every 10 ms.
  void WaitUntilReady();

  methods::TDebugAgents& registry_;
  const methods::TMethodSettings& settings_;
  std::thread thread_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};  // Execute has returned (any path)
};

namespace methods {

// What Debug reports: the client's agent thread, as read after the lock.
struct TDebugAnswer {
  bool Running = false;
  int32_t Port = 0;
  int32_t Id = 0;
};

class TDebugAgents {
 public:
  TDebugAgents() = default;
  // At the end: every remaining agent is asked to quit and waited for.
  ~TDebugAgents() { FreeAllDebugThreads(); }
  TDebugAgents(const TDebugAgents&) = delete;
  TDebugAgents& operator=(const TDebugAgents&) = delete;

  // Debug's work: the agent of the client `clientId` at `address`, started
  // unless it runs.
  TDebugAnswer Debug(const TMethodSettings& settings, const std::string& userName, int32_t clientId,
                     const std::string& address);

  // Registry operations; NewDebugThreadId and SweepDebugThreads with
  // DebugThreadsLock held.
  int32_t NewDebugThreadId();
  void SweepDebugThreads();
  // Every remaining agent is asked to quit and waited for.
  void FreeAllDebugThreads();
  // Every agent thread still registered (for the console and the tests).
  size_t DebugThreadCount();
  // Called by a thread whose agent has ended: it marks itself terminated
  // for the next sweep.
  void Finished(TDebugKernelThread& thread);

 private:
  std::mutex DebugThreadsLock;
  // The registry owns its threads; Debug keeps a reference while it reads one.
  std::map<std::string, std::shared_ptr<TDebugKernelThread>> DebugThreads;
  bool sweep_ = false;
  TIdSequence ids_;
};

}  // namespace methods
}  // namespace korvid
