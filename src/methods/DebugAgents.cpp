#include "methods/DebugAgents.h"

#include <chrono>
#include <vector>

#include "methods/Environment.h"
#include "methods/ProcessRunner.h"
#include "platform/FreePort.h"
#include "platform/Process.h"
#include "util/PathStyle.h"

namespace korvid {

namespace {

constexpr int32_t kDefaultDebugPort = 64447;

std::string WithoutTrailingSeparator(std::string dir) {
  while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  return dir;
}

// The agent's environment: the server's without HLX_MSG, then HLX_MSG set to
// the installation directory.
rpc::TJson AgentEnvironment(const std::string& installDir) {
  rpc::TJson env = rpc::TJson::array();
  rpc::TJson listing = methods::EnvironmentPairs();
  for (size_t i = 0; i + 1 < listing.size(); i += 2) {
    const std::string name = listing[i].get<std::string>();
    if (name != "HLX_MSG") env.push_back(name + "=" + listing[i + 1].get<std::string>());
  }
  env.push_back("HLX_MSG=" + WithoutTrailingSeparator(installDir));
  return env;
}

}  // namespace

namespace methods {

int32_t TDebugAgents::NewDebugThreadId() {
  return ids_.Next();
}

void TDebugAgents::SweepDebugThreads() {
  if (!sweep_) return;
  sweep_ = false;
  for (auto it = DebugThreads.begin(); it != DebugThreads.end();) {
    // A thread marked terminated has taken the lock for the last time, so
    // waiting for it here is short.
    if (it->second->Terminated()) {
      it = DebugThreads.erase(it);
    } else {
      ++it;
    }
  }
}

void TDebugAgents::FreeAllDebugThreads() {
  std::map<std::string, std::shared_ptr<TDebugKernelThread>> threads;
  {
    std::lock_guard<std::mutex> guard(DebugThreadsLock);
    threads.swap(DebugThreads);
  }
  // Destroyed outside the lock: a thread whose agent has just ended may still
  // need it.
  for (auto& entry : threads) entry.second.reset();
}

size_t TDebugAgents::DebugThreadCount() {
  std::lock_guard<std::mutex> guard(DebugThreadsLock);
  return DebugThreads.size();
}

void TDebugAgents::Finished(TDebugKernelThread& thread) {
  std::lock_guard<std::mutex> guard(DebugThreadsLock);
  thread.Terminate();
  sweep_ = true;
}

TDebugAnswer TDebugAgents::Debug(const TMethodSettings& settings, const std::string& userName,
                                 int32_t clientId, const std::string& address) {
  const bool proc32 = true;  // the 32-bit agent serves every client
  int32_t port = 0;
  std::string params;
  if (settings.DebugWithPort()) {
    port = settings.DebugPort();
    if (port == 0) port = platform::ProbeFreeTcpPort();
    if (port == 0) port = kDefaultDebugPort;
    params = "-listen";
  }

  std::shared_ptr<TDebugKernelThread> thread, retired;
  {
    std::lock_guard<std::mutex> guard(DebugThreadsLock);
    SweepDebugThreads();
    const std::string key = std::to_string(clientId) + "@" + address;
    auto it = DebugThreads.find(key);
    if (it != DebugThreads.end() && it->second->FIsRunning) {
      thread = it->second;
    } else {
      // A thread under the key that has ended but not yet marked itself
      // needs this lock to finish: it is replaced here and waited for only
      // after the lock is left.
      if (it != DebugThreads.end()) {
        retired = std::move(it->second);
        DebugThreads.erase(it);
      }
      thread = std::make_shared<TDebugKernelThread>(*this, settings);
      DebugThreads.emplace(key, thread);
      thread->DoStart(params, userName, port, proc32);
    }
  }
  retired.reset();
  return TDebugAnswer{thread->FIsRunning, thread->FPort, thread->FId};
}

}  // namespace methods

void TDebugKernelThread::DoStart(const std::string& Params, const std::string& UserName,
                                 int32_t PortNumber, bool Proc32) {
  FParams = Params;
  FUserName = UserName;
  FPort = PortNumber;
  proc32_ = Proc32;
  FIsRunning = false;
  FIsReadyToRun = false;
  FId = registry_.NewDebugThreadId();
  thread_ = std::thread([this] { Execute(); });
  WaitUntilReady();
}

void TDebugKernelThread::WaitUntilReady() {
  while (!FIsReadyToRun && !finished_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void TDebugKernelThread::RunAgent() {
  try {
    methods::TRunRequest request;
    request.Program = util::ResolveClientPath(
        util::IncludeTrailingSeparator(settings_.ScratchDir(), platform::NativePathStyle()),
        proc32_ ? settings_.DebugAgent32() : settings_.DebugAgent64(), platform::NativePathStyle());
    request.Params = FParams;
    request.EnvList = AgentEnvironment(settings_.InstallDir());
    request.AgentMode = true;
    request.Launcher = settings_.DebugLauncher();
    request.WaitForExit = true;
    request.ProcessHandle = &FProcessHandle;
    request.ThreadId = &FThreadId;

    FProcessHandle = 0;
    FIsRunning = true;
    FIsReadyToRun = true;
    // A start that fails is reported nowhere: the next Debug of the client
    // starts a new thread.
    methods::TProcessRunner(settings_).Run(request);
  } catch (...) {
  }
}

void TDebugKernelThread::Execute() {
  struct TFinished {
    std::atomic<bool>& Flag;
    ~TFinished() { Flag = true; }
  } finished{finished_};
  RunAgent();
  FIsRunning = false;
  if (!terminated_) registry_.Finished(*this);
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
        const platform::TProcess agent = platform::TProcess::FromId(pid);
        if (!platform::TerminateProcess(agent)) platform::KillProcess(agent);
        asked = true;
      }
      // An agent that ignores the request must not keep the server from
      // ending.
      if (std::chrono::steady_clock::now() >= deadline) {
        if (pid != 0) platform::KillProcess(platform::TProcess::FromId(pid));
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  } catch (...) {
  }
  if (thread_.joinable()) thread_.join();
}

}  // namespace korvid
