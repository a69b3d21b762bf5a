// Run and Debug: programs and debug agents started for the session.
#include "methods/DebugAgents.h"
#include "methods/ProcessRunner.h"
#include "methods/ServerMethods.h"

namespace korvid {

// Run and Debug start programs and debug agents for the session. RunRequest turns the client's
// directory, name and options into a request that TProcessRunner executes, and Debug asks the
// shared DebugAgents registry for an agent for this session's FAddress.
methods::TRunRequest TServerMethods::RunRequest(const std::string& Dir, const std::string& Name,
                                                const std::string& Params,
                                                const std::string& WorkDir, const TJson& EnvList,
                                                const std::string& Launcher) {
  methods::TRunRequest request;
  // An empty Name leaves Program empty instead of resolving Dir on its own.
  request.Program = Name.empty() ? std::string() : ResolveFilePath(Dir, Name);
  request.Params = Params;
  request.WorkDir = WorkDir;
  // The lambda captures this, so the request is only usable while this methods object is alive;
  // Run uses it synchronously.
  request.ResolveDir = [this](const std::string& dir) { return ResolveDir(dir); };
  request.EnvList = EnvList;
  request.Launcher = Launcher;
  request.Session = this->Name();
  return request;
}

bool TServerMethods::Run(const std::string& Dir, const std::string& Name, const std::string& Params,
                         const std::string& WorkDir, const TJson& EnvList,
                         const std::string& Launcher,
                         const std::string& /*UserName: not used on this server*/, int32_t& Pid,
                         std::string& CommandFile, TCallback* /*ListenerCallback: not used*/) {
  CommandFile.clear();
  // Starts at 0, so Pid stays 0 unless an id is stored through ProcessHandle before the runner
  // returns.
  std::atomic<int64_t> pid{0};
  const bool ok = methods::RunRecordingErrors<bool>(LastError(), [&] {
    methods::TRunRequest request = RunRequest(Dir, Name, Params, WorkDir, EnvList, Launcher);
    request.ProcessHandle = &pid;
    methods::TProcessRunner(context_.Settings).Run(request);
    return true;
  });
  // The 64-bit id is narrowed to the 32-bit Pid of the remote signature.
  Pid = static_cast<int32_t>(pid.load());
  return ok;
}

bool TServerMethods::GetDebugWithPort() {
  return context_.Settings.DebugWithPort();
}

bool TServerMethods::Debug(const std::string& UserName, bool /*Proc32*/, int32_t /*SocketId*/,
                           int32_t ClientId, int32_t& Port, int32_t& Id) {
  methods::TDebugAnswer answer =
      context_.DebugAgents.Debug(context_.Settings, UserName, ClientId, FAddress);
  Id = answer.Id;
  Port = answer.Port;
  // An error of an earlier call stays as it is.
  if (!answer.Running && FLastError.empty()) {
    SetError("Unable to create process: " + context_.Settings.DebugAgent32(), kErrCannotStart);
  }
  return answer.Running;
}

}  // namespace korvid
