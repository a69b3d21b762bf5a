#include "methods/DebugAgents.h"

#include <chrono>
#include <random>
#include <vector>

#include "methods/ServerMethods.h"
#include "platform/Process.h"
#include "server/ServerContainer.h"
#include "util/RAUtils.h"

namespace korvid {

namespace {

constexpr int32_t kDefaultDebugPort = 64447;

// The registry owns its threads; Debug keeps a reference while it reads one.
struct TDebugRegistry {
  std::mutex DebugThreadsLock;
  std::map<std::string, std::shared_ptr<TDebugKernelThread>> DebugThreads;
  bool Sweep = false;
  int32_t IdCounter = -1;
};

TDebugRegistry& Registry() {
  static TDebugRegistry* registry = new TDebugRegistry;  // lives until the end
  return *registry;
}

std::string WithoutTrailingSeparator(std::string dir) {
  while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  return dir;
}

}  // namespace

int32_t NewDebugThreadId() {
  TDebugRegistry& r = Registry();
  if (r.IdCounter == -1) {
    std::mt19937 gen(
        static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count()));
    r.IdCounter = std::uniform_int_distribution<int32_t>(0, 9999)(gen);
  } else {
    ++r.IdCounter;
  }
  return r.IdCounter;
}

void SweepDebugThreads() {
  TDebugRegistry& r = Registry();
  if (!r.Sweep) return;
  r.Sweep = false;
  for (auto it = r.DebugThreads.begin(); it != r.DebugThreads.end();) {
    // A thread marked terminated has taken the lock for the last time, so
    // waiting for it here is short.
    if (it->second->Terminated()) {
      it = r.DebugThreads.erase(it);
    } else {
      ++it;
    }
  }
}

void FreeAllDebugThreads() {
  TDebugRegistry& r = Registry();
  std::map<std::string, std::shared_ptr<TDebugKernelThread>> threads;
  {
    std::lock_guard<std::mutex> guard(r.DebugThreadsLock);
    threads.swap(r.DebugThreads);
  }
  // Destroyed outside the lock: a thread whose agent has just ended may still
  // need it.
  for (auto& entry : threads) entry.second.reset();
}

size_t DebugThreadCount() {
  TDebugRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.DebugThreadsLock);
  return r.DebugThreads.size();
}

void TDebugKernelThread::DoStart(const std::string& Params, const std::string& UserName,
                                 int32_t PortNumber, bool Proc32) {
  FParams = Params;
  FUserName = UserName;
  FPort = PortNumber;
  FProc32 = Proc32;
  FIsRunning = false;
  FIsReadyToRun = false;
  FId = NewDebugThreadId();
  thread_ = std::thread([this] { Execute(); });
  WaitUntilReady();
}

void TDebugKernelThread::WaitUntilReady() {
  while (!FIsReadyToRun && !finished_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void TDebugKernelThread::Execute() {
  struct TFinished {
    std::atomic<bool>& Flag;
    ~TFinished() { Flag = true; }
  } finished{finished_};
  try {
    // A session object of its own: failures of the start stay there.
    TServerMethods methods;
    TJson env = TJson::array();
    TJson listing = methods.GetEnvEx();
    if (listing.is_array()) {
      for (size_t i = 0; i + 1 < listing.size(); i += 2) {
        const std::string name = listing[i].get<std::string>();
        if (name != "HLX_MSG") env.push_back(name + "=" + listing[i + 1].get<std::string>());
      }
    }
    env.push_back("HLX_MSG=" + WithoutTrailingSeparator(TServerContainer::GetInstallDir()));

    FProcessHandle = 0;
    FIsRunning = true;
    FIsReadyToRun = true;
    methods.RunProcess("", TServerContainer::GetDebugAgent(FProc32), FParams, "", env, true,
                       TServerContainer::GetDebugLauncher(), FUserName, true, nullptr,
                       &FProcessHandle, &FThreadId);
  } catch (...) {
  }
  FIsRunning = false;
  try {
    if (!terminated_) {
      TDebugRegistry& r = Registry();
      std::lock_guard<std::mutex> guard(r.DebugThreadsLock);
      terminated_ = true;
      r.Sweep = true;
    }
  } catch (...) {
  }
}

TDebugKernelThread::~TDebugKernelThread() {
  terminated_ = true;
  try {
    // The agent may be about to start: its id appears once it has.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kQuitGraceMs);
    bool asked = false;
    while (FIsRunning) {
      int64_t pid = FProcessHandle;
      if (pid != 0 && !asked) {
        platform::TProcess agent(pid);
        if (!platform::TerminateProcess(agent)) platform::KillProcess(agent);
        asked = true;
      }
      // An agent that ignores the request must not keep the server from
      // ending.
      if (std::chrono::steady_clock::now() >= deadline) {
        if (pid != 0) platform::KillProcess(platform::TProcess(pid));
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  } catch (...) {
  }
  if (thread_.joinable()) thread_.join();
}

bool TServerMethods::GetDebugWithPort() {
  return TServerContainer::GetDebugWithPort();
}

bool TServerMethods::Debug(const std::string& UserName, bool Proc32, int32_t /*SocketId*/,
                           int32_t ClientId, int32_t& Port, int32_t& Id) {
  bool result = false;
  try {
    Proc32 = true;  // the 32-bit agent serves every client
    std::string params;
    if (TServerContainer::GetDebugWithPort()) {
      Port = TServerContainer::GetDebugPort();
      if (Port == 0) Port = util::GetFreePort();
      if (Port == 0) Port = kDefaultDebugPort;
      params = "-listen";
    }

    TDebugRegistry& r = Registry();
    std::shared_ptr<TDebugKernelThread> thread, retired;
    {
      std::lock_guard<std::mutex> guard(r.DebugThreadsLock);
      SweepDebugThreads();
      const std::string key = std::to_string(ClientId) + "@" + FAddress;
      auto it = r.DebugThreads.find(key);
      if (it != r.DebugThreads.end() && it->second->FIsRunning) {
        thread = it->second;
      } else {
        // A thread under the key that has ended but not yet marked itself
        // needs this lock to finish: it is replaced here and waited for only
        // after the lock is left.
        if (it != r.DebugThreads.end()) {
          retired = std::move(it->second);
          r.DebugThreads.erase(it);
        }
        thread = std::make_shared<TDebugKernelThread>();
        r.DebugThreads.emplace(key, thread);
        thread->DoStart(params, UserName, Port, Proc32);
      }
    }
    retired.reset();

    Id = thread->FId;
    Port = thread->FPort;
    result = thread->FIsRunning;
    if (!result && FLastError.empty()) {
      SetError("Unable to create process: " + TServerContainer::GetDebugAgent(true),
               kErrCannotStart);
    }
  } catch (const std::exception& e) {
    SetError(e.what(), kErrOther);
    result = false;
  }
  return result;
}

}  // namespace korvid
