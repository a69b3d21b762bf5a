/*
 * Implements TKernelRegistry. A start first takes a place against the total and per-session limits
 * under the lock. It then builds and starts the kernel outside the lock, and registers it under a
 * fresh id before the place is given back. Every per-id call looks the kernel up, which refreshes
 * its last use, and works on the returned shared_ptr without the lock. When a session ends, its
 * relay kernels are shut down at once and its other kernels lose their owner. A sweeper thread,
 * started by the first owned registration, later shuts down those kernels once they have gone
 * unused past their grace.
 */
#include "methods/GDBKernels.h"

#include "debug/GDBKernel.h"
#include "debug/LLDBKernel.h"
#include "methods/RemoteError.h"
#include "rpc/CurrentCall.h"
#include "util/Log.h"

namespace korvid::methods {

namespace {

using std::chrono::milliseconds;

// The longest pause of the sweep; it runs more often for short grace periods.
constexpr milliseconds kMaxSweepPause{5000};
// The floor keeps a tiny grace from making the sweep spin: a grace of 0 gives Grace/4 = 0, raised
// to 100 ms.
constexpr milliseconds kMinSweepPause{100};

// Bits of the client's KernelType; the LLDB bit must be set for either language bit to matter.
enum : int32_t {
  kKernelLLDB = 0x2,
  kKernelLLDBPascal = 0x4,
  kKernelLLDBCpp = 0x8,
};

// The kernel class and front end for a start: a launcher path given by the
// client always means a GDB kernel; without one, KernelType picks the kind
// and the configured debugger path.
std::shared_ptr<TGDBKernel> CreateKernel(const TMethodSettings& settings,
                                         const std::string& launcherPath, int32_t kernelType) {
  if (!launcherPath.empty()) return std::make_shared<TGDBKernel>(launcherPath, "");
  // Without the LLDB bit a GDB kernel starts, even when a language bit is set (e.g. 0x8 alone).
  // With it, the C++ bit wins over the Pascal bit: 0xE picks LLDB_CPP, 0x6 LLDB_PAS, 0x2 the plain
  // LLDB path.
  if (!(kernelType & kKernelLLDB)) return std::make_shared<TGDBKernel>(settings.GDB(), "");
  std::string path;
  if (kernelType & kKernelLLDBCpp) {
    path = settings.LLDB_CPP();
  } else if (kernelType & kKernelLLDBPascal) {
    path = settings.LLDB_PAS();
  } else {
    path = settings.LLDB();
  }
  return std::make_shared<TLLDBKernel>(path, "");
}

}  // namespace

// A place among the running kernels, taken before a front end starts and
// given back once the kernel is registered (or failed to start).
class TKernelRegistry::TStartPlace {
 public:
  TStartPlace(TKernelRegistry& registry, const void* owner) : registry_(registry), owner_(owner) {}
  // Runs whether the start succeeded or threw, so the counts always come back down. An owner's
  // count is erased at zero so that ended sessions leave no entries behind.
  ~TStartPlace() {
    std::lock_guard<std::mutex> lock(registry_.lock_);
    --registry_.starting_;
    if (owner_ != nullptr && --registry_.startingFor_[owner_] == 0) {
      registry_.startingFor_.erase(owner_);
    }
  }
  TStartPlace(const TStartPlace&) = delete;
  TStartPlace& operator=(const TStartPlace&) = delete;

 private:
  TKernelRegistry& registry_;
  const void* owner_;
};

std::unique_ptr<TKernelRegistry::TStartPlace> TKernelRegistry::TakeStartPlace(
    const TMethodSettings& settings, const void* owner) {
  std::lock_guard<std::mutex> lock(lock_);
  // Kernels of ended sessions stay in kernels_ and count here. With Kernels() = 4, three
  // registered and one starting give total 4, so the start is refused.
  const int64_t total = static_cast<int64_t>(kernels_.size()) + starting_;
  if (total >= settings.Kernels()) {
    throw ERemoteError(kErrCannotStart,
                       "Cannot start a debugger kernel: " + std::to_string(total) +
                           " are running, the most the server allows (setting kernels=" +
                           std::to_string(settings.Kernels()) + ")");
  }
  if (owner != nullptr) {
    int64_t own = 0;
    // Kernels of an ended session have Owner null, so they no longer count against that session.
    for (const auto& [id, entry] : kernels_) own += entry.Owner == owner ? 1 : 0;
    auto it = startingFor_.find(owner);
    if (it != startingFor_.end()) own += it->second;
    if (own >= settings.SessionKernels()) {
      throw ERemoteError(
          kErrCannotStart,
          "Cannot start a debugger kernel: this session runs " + std::to_string(own) +
              ", the most one session may run (setting sessionkernels=" +
              std::to_string(settings.SessionKernels()) + "); stop one with GDBStop first");
    }
    // The counters rise only after both checks passed, so a refusal leaves nothing to undo; the
    // returned place undoes them later.
    ++startingFor_[owner];
  }
  ++starting_;
  return std::make_unique<TStartPlace>(*this, owner);
}

int32_t TKernelRegistry::Start(const TMethodSettings& settings, const std::string& launcherPath,
                               int32_t kernelType, const void* owner, int64_t& capabilities) {
  // The place lives until Start returns, after Register. For a moment the new kernel is counted
  // both as registered and as starting, but it is never uncounted.
  const std::unique_ptr<TStartPlace> place = TakeStartPlace(settings, owner);
  std::shared_ptr<TGDBKernel> kernel = CreateKernel(settings, launcherPath, kernelType);
  // On failure the unregistered kernel is freed with its last shared_ptr as the exception leaves,
  // and the place is given back.
  if (!kernel->Start()) throw ERemoteError(kErrCannotStart, kernel->GetLastError(false));
  capabilities = kernel->GetCapabilities();
  return Register(kernel, owner, std::chrono::seconds(settings.KernelGrace()));
}

std::shared_ptr<TGDBKernel> TKernelRegistry::Use(int32_t id) {
  std::string error;
  std::shared_ptr<TGDBKernel> kernel = Find(id, error);
  if (!kernel) throw ERemoteError::TextOnly(error);
  return kernel;
}

void TKernelRegistry::Stop(int32_t id) {
  // The object itself is freed with its last holder.
  Use(id)->Shutdown();
  Remove(id);
}

void TKernelRegistry::Interrupt(int32_t id, int32_t pid) {
  Use(id)->Interrupt(pid);
}

void TKernelRegistry::Log(int32_t id, const std::string& value, bool includeCRLF) {
  Use(id)->Log(value, includeCRLF);
}

void TKernelRegistry::Terminate(int32_t id, int32_t pid) {
  Use(id)->Terminate(pid);
}

bool TKernelRegistry::SendRequest(int32_t id, const std::string& request) {
  // The predicate lets the kernel stop waiting once the connection of the current RPC call has
  // been abandoned.
  return Use(id)->SendRequestFor(request, [] { return rpc::CurrentCallAbandoned(); });
}

bool TKernelRegistry::GetReply(int32_t id, std::string& reply) {
  return Use(id)->GetReplyFor(reply, [] { return rpc::CurrentCallAbandoned(); });
}

std::optional<std::string> TKernelRegistry::LastError(int32_t id, bool readError) {
  std::string error;
  // Find rather than Use, so an unknown id yields nullopt instead of throwing; it still counts as
  // a use.
  std::shared_ptr<TGDBKernel> kernel = Find(id, error);
  if (!kernel) return std::nullopt;
  return kernel->GetLastError(readError);
}

int32_t TKernelRegistry::StartRelay(const TMethodSettings& settings, const std::string& interpreter,
                                    const std::vector<std::string>& args,
                                    const std::string& workDir, const std::vector<std::string>& env,
                                    const void* owner, int64_t& capabilities) {
  // A relayed front end costs what any other does: the same limits hold.
  const std::unique_ptr<TStartPlace> place = TakeStartPlace(settings, owner);
  // A relay always runs the configured GDB path, whatever kernel type the client has, and is
  // registered to end with its owner.
  auto kernel = std::make_shared<TGDBKernel>(settings.GDB(), "");
  kernel->SetRelayLaunch(interpreter, args, workDir, env);
  if (!kernel->Start()) throw ERemoteError(kErrCannotStart, kernel->GetLastError(false));
  capabilities = kernel->GetCapabilities();
  return Register(kernel, owner, std::chrono::seconds(settings.KernelGrace()), true);
}

bool TKernelRegistry::ReadAvailable(int32_t id, int waitMs, std::string& out, std::string& err,
                                    bool& ended) {
  return Use(id)->ReadAvailable(
      out, err, waitMs, [] { return rpc::CurrentCallAbandoned(); }, ended);
}

bool TKernelRegistry::WriteRaw(int32_t id, const std::string& bytes) {
  return Use(id)->WriteRaw(bytes, [] { return rpc::CurrentCallAbandoned(); });
}

bool TKernelRegistry::InterruptFrontEnd(int32_t id) {
  return Use(id)->InterruptFrontEnd();
}

int32_t TKernelRegistry::NewId() {
  return ids_.Next();
}

milliseconds TKernelRegistry::SweepPause() const {
  milliseconds pause = kMaxSweepPause;
  for (const auto& [id, entry] : kernels_) {
    // Only kernels that have or had a session can expire. A quarter of the grace bounds how late
    // an expiry is noticed: a grace of 2 s gives 500 ms, while 5 min gives 75 s, capped at 5 s.
    if (entry.Owner != nullptr || entry.OwnerEnded) pause = std::min(pause, entry.Grace / 4);
  }
  return std::max(pause, kMinSweepPause);
}

void TKernelRegistry::SweepLoop() {
  std::unique_lock<std::mutex> lock(lock_);
  while (!sweeperStop_) {
    // wait_for releases the lock while waiting. SessionEnded's notify wakes the loop early, so the
    // pause is recomputed for the kernels it just ended.
    wake_.wait_for(lock, SweepPause());
    // FreeAll's notify ends the loop here without another sweep.
    if (sweeperStop_) break;
    // SweepUnused takes the lock itself and shuts kernels down, so the lock is dropped around it.
    lock.unlock();
    SweepUnused(TKernelClock::now());
    lock.lock();
  }
}

void TKernelRegistry::StartSweeper() {
  // Only one sweeper runs. FreeAll moves the thread out, so a later owned registration starts a
  // fresh one with the stop flag reset.
  if (sweeper_.joinable()) return;
  sweeperStop_ = false;
  sweeper_ = std::thread([this] { SweepLoop(); });
}

int32_t TKernelRegistry::Register(std::shared_ptr<TGDBKernel> kernel, const void* owner,
                                  milliseconds grace, bool endWithOwner) {
  std::lock_guard<std::mutex> lock(lock_);
  int32_t id = NewId();
  TEntry& entry = kernels_[id];
  entry.Kernel = std::move(kernel);
  entry.Owner = owner;
  entry.Grace = grace;
  // Without an owner no session end could trigger it, so the flag is dropped.
  entry.EndWithOwner = endWithOwner && owner != nullptr;
  entry.LastUse = TKernelClock::now();
  // A registry whose kernels have no owner never starts a thread.
  if (owner != nullptr) StartSweeper();
  return id;
}

std::shared_ptr<TGDBKernel> TKernelRegistry::Find(int32_t id, std::string& error) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = kernels_.find(id);
  if (it == kernels_.end()) {
    error = "Invalid GDB kernel id: " + std::to_string(id);
    return nullptr;
  }
  // Every lookup restarts the grace period of an ended session's kernel.
  it->second.LastUse = TKernelClock::now();
  return it->second.Kernel;
}

std::shared_ptr<TGDBKernel> TKernelRegistry::Remove(int32_t id) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = kernels_.find(id);
  if (it == kernels_.end()) return nullptr;
  std::shared_ptr<TGDBKernel> kernel = std::move(it->second.Kernel);
  kernels_.erase(it);
  return kernel;
}

void TKernelRegistry::SessionEnded(const void* owner) {
  if (owner == nullptr) return;
  std::vector<std::pair<int32_t, std::shared_ptr<TGDBKernel>>> ending;
  {
    std::lock_guard<std::mutex> lock(lock_);
    bool any = false;
    for (auto it = kernels_.begin(); it != kernels_.end();) {
      TEntry& entry = it->second;
      if (entry.Owner != owner) {
        ++it;
        continue;
      }
      if (entry.EndWithOwner) {
        ending.emplace_back(it->first, std::move(entry.Kernel));
        it = kernels_.erase(it);
        continue;
      }
      // The owner is cleared so the kernel no longer counts against that session. LastUse is set
      // to now so the grace runs from the session's end.
      entry.Owner = nullptr;
      entry.OwnerEnded = true;
      entry.LastUse = TKernelClock::now();
      any = true;
      ++it;
    }
    if (any) wake_.notify_all();
  }
  // Outside the lock: a shutdown waits for the calls in progress to leave.
  for (auto& [id, kernel] : ending) {
    kernel->Shutdown();
    util::TLog::Write("debugger kernel " + std::to_string(id) +
                      " stopped: the session that started it has ended");
  }
}

std::vector<int32_t> TKernelRegistry::SweepUnused(TKernelClock::time_point now) {
  std::vector<std::pair<int32_t, TEntry>> expired;
  {
    std::lock_guard<std::mutex> lock(lock_);
    for (auto it = kernels_.begin(); it != kernels_.end();) {
      TEntry& entry = it->second;
      // A call that holds the kernel now is a use that has not ended.
      if (entry.Kernel.use_count() > 1) entry.LastUse = std::max(entry.LastUse, now);
      // With a grace of 5000 ms and a last use 6 s before `now`, a kernel no call holds expires.
      if (entry.OwnerEnded && now - entry.LastUse >= entry.Grace && entry.Kernel.use_count() == 1) {
        // The entry is moved out so its shutdown runs after the lock is released.
        expired.emplace_back(it->first, std::move(entry));
        it = kernels_.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::vector<int32_t> ids;
  for (auto& [id, entry] : expired) {
    entry.Kernel->Shutdown();
    util::TLog::Write("debugger kernel " + std::to_string(id) +
                      " stopped: its session has ended and no session used it for " +
                      std::to_string(entry.Grace.count() / 1000) + " s");
    ids.push_back(id);
  }
  return ids;
}

void TKernelRegistry::StopAll() {
  std::lock_guard<std::mutex> lock(lock_);
  // The kernels are stopped under the lock and stay registered.
  for (auto& [id, entry] : kernels_) entry.Kernel->Stop();
}

void TKernelRegistry::FreeAll() {
  std::map<int32_t, TEntry> kernels;
  std::thread sweeper;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Swapping under the lock leaves later calls an empty registry. The join runs outside the lock
    // because SweepLoop needs the lock to leave.
    kernels.swap(kernels_);
    sweeperStop_ = true;
    sweeper.swap(sweeper_);
  }
  wake_.notify_all();
  if (sweeper.joinable()) sweeper.join();
  // Stop first so that a reply still awaited somewhere ends; the destructors
  // then terminate the front ends.
  for (auto& [id, entry] : kernels) entry.Kernel->Stop();
  // Clearing drops the registry's references; a kernel still held by a call lives until that call
  // ends.
  kernels.clear();
}

}  // namespace korvid::methods
