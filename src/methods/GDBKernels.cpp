#include "methods/GDBKernels.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "debug/GDBKernel.h"
#include "util/Log.h"

namespace korvid {

namespace {

using std::chrono::milliseconds;

struct TKernelEntry {
  std::shared_ptr<TGDBKernel> Kernel;
  const void* Owner = nullptr;  // the starting session while it lives
  bool OwnerEnded = false;
  milliseconds Grace{0};
  TKernelClock::time_point LastUse;
};

// The registry and its sweep thread. Never destroyed: the sweep may still
// wait on it while the process ends.
struct TRegistry {
  std::mutex Lock;
  std::map<int32_t, TKernelEntry> Kernels;
  int32_t IdCounter = -1;
  std::condition_variable Wake;
  std::thread Sweeper;
  bool SweeperStop = false;
};

TRegistry& Registry() {
  static TRegistry* registry = new TRegistry;
  return *registry;
}

// The longest pause of the sweep; it runs more often for short grace periods.
constexpr milliseconds kMaxSweepPause{5000};
constexpr milliseconds kMinSweepPause{100};

// Called with the lock held.
int32_t NewGDBKernelId(TRegistry& r) {
  if (r.IdCounter == -1) {
    std::mt19937 generator(
        static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count()));
    r.IdCounter = std::uniform_int_distribution<int32_t>(0, 9999)(generator);
  } else {
    ++r.IdCounter;
  }
  return r.IdCounter;
}

// Called with the lock held: the pause until the next sweep.
milliseconds SweepPause(const TRegistry& r) {
  milliseconds pause = kMaxSweepPause;
  for (const auto& [id, entry] : r.Kernels) {
    if (entry.Owner != nullptr || entry.OwnerEnded) pause = std::min(pause, entry.Grace / 4);
  }
  return std::max(pause, kMinSweepPause);
}

void SweepLoop() {
  TRegistry& r = Registry();
  std::unique_lock<std::mutex> lock(r.Lock);
  while (!r.SweeperStop) {
    r.Wake.wait_for(lock, SweepPause(r));
    if (r.SweeperStop) break;
    lock.unlock();
    SweepUnusedGDBKernels(TKernelClock::now());
    lock.lock();
  }
}

// Called with the lock held.
void StartSweeper(TRegistry& r) {
  if (r.Sweeper.joinable()) return;
  r.SweeperStop = false;
  r.Sweeper = std::thread(SweepLoop);
}

// Frees what is left at process end, so that no front end outlives the
// server, also where nobody called FreeAllGDBKernels.
struct TFinalCleanUp {
  ~TFinalCleanUp() { FreeAllGDBKernels(); }
} gFinalCleanUp;

}  // namespace

int32_t RegisterGDBKernel(std::shared_ptr<TGDBKernel> kernel, const void* owner,
                          milliseconds grace) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.Lock);
  int32_t id = NewGDBKernelId(r);
  TKernelEntry& entry = r.Kernels[id];
  entry.Kernel = std::move(kernel);
  entry.Owner = owner;
  entry.Grace = grace;
  entry.LastUse = TKernelClock::now();
  if (owner != nullptr) StartSweeper(r);
  return id;
}

std::shared_ptr<TGDBKernel> FindGDBKernel(int32_t id, std::string& error) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.Lock);
  auto it = r.Kernels.find(id);
  if (it == r.Kernels.end()) {
    error = "Invalid GDB kernel id: " + std::to_string(id);
    return nullptr;
  }
  it->second.LastUse = TKernelClock::now();
  return it->second.Kernel;
}

std::shared_ptr<TGDBKernel> RemoveGDBKernel(int32_t id) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.Lock);
  auto it = r.Kernels.find(id);
  if (it == r.Kernels.end()) return nullptr;
  std::shared_ptr<TGDBKernel> kernel = std::move(it->second.Kernel);
  r.Kernels.erase(it);
  return kernel;
}

void GDBKernelsSessionEnded(const void* owner) {
  if (owner == nullptr) return;
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.Lock);
  bool any = false;
  for (auto& [id, entry] : r.Kernels) {
    if (entry.Owner != owner) continue;
    entry.Owner = nullptr;
    entry.OwnerEnded = true;
    entry.LastUse = TKernelClock::now();
    any = true;
  }
  if (any) r.Wake.notify_all();
}

std::vector<int32_t> SweepUnusedGDBKernels(TKernelClock::time_point now) {
  std::vector<std::pair<int32_t, TKernelEntry>> expired;
  {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.Lock);
    for (auto it = r.Kernels.begin(); it != r.Kernels.end();) {
      TKernelEntry& entry = it->second;
      // A call that holds the kernel now is a use that has not ended.
      if (entry.Kernel.use_count() > 1) entry.LastUse = std::max(entry.LastUse, now);
      if (entry.OwnerEnded && now - entry.LastUse >= entry.Grace && entry.Kernel.use_count() == 1) {
        expired.emplace_back(it->first, std::move(entry));
        it = r.Kernels.erase(it);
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

void StopAllGDBKernels() {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.Lock);
  for (auto& [id, entry] : r.Kernels) entry.Kernel->Stop();
}

void FreeAllGDBKernels() {
  TRegistry& r = Registry();
  std::map<int32_t, TKernelEntry> kernels;
  std::thread sweeper;
  {
    std::lock_guard<std::mutex> lock(r.Lock);
    kernels.swap(r.Kernels);
    r.SweeperStop = true;
    sweeper.swap(r.Sweeper);
  }
  r.Wake.notify_all();
  if (sweeper.joinable()) sweeper.join();
  // Stop first so that a reply still awaited somewhere ends; the destructors
  // then terminate the front ends.
  for (auto& [id, entry] : kernels) entry.Kernel->Stop();
  kernels.clear();
}

}  // namespace korvid
