// The process runner: the one way programs and debug agents are started
// (Run, Process.Run, the upload post-step, the debug agent).
//
// Failures throw methods::ERemoteError: code 4 when the program does not
// exist, 7 when it cannot be started, 8 when a waited program reports
// failure (with its output); anything else escapes as it is (code 9).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "methods/MethodSettings.h"
#include "platform/Process.h"
#include "rpc/RpcTypes.h"

namespace korvid::methods {

// What to start and how.
struct TRunRequest {
  // The program as the session's path rules resolved it.
  std::string Program;
  std::string Params;
  // The working directory as the client gave it, mapped through ResolveDir
  // (none: taken as it is) once the program is known to exist. The program
  // starts there (code 9 when it is not a directory), or in its own
  // directory when none is given.
  std::string WorkDir;
  std::function<std::string(const std::string&)> ResolveDir;
  // The program's complete environment; null or an empty array: the
  // server's own.
  rpc::TJson EnvList;
  // A debug agent: shares the server's console and is never captured.
  bool AgentMode = false;
  std::string Launcher;  // wraps the command line when not empty
  // Waits for the program's end. Without agent mode its output is captured
  // and a failing exit is reported with it.
  bool WaitForExit = false;
  // Receives the process id once the program started.
  std::atomic<int64_t>* ProcessHandle = nullptr;
  // In agent mode with WaitForExit: the process id too, written before the
  // wait, for another thread to stop the agent.
  std::atomic<int64_t>* ThreadId = nullptr;
  // The starting session's name, for the process list.
  std::string Session;
};

// How a program is to be started, as the runner planned it.
struct TLaunchPlan {
  platform::TLaunchOptions Options;
  std::string Path;         // the program as the path rules resolved it
  std::string CommandLine;  // as built, launcher wrapping included
};

class TProcessRunner {
 public:
  explicit TProcessRunner(const TMethodSettings& settings) : settings_(settings) {}

  // The program, working directory, environment, launcher wrapping and argv
  // of a request. In verbose mode the command line goes to the console.
  TLaunchPlan Plan(const TRunRequest& request) const;
  // Starts a planned program (code 7 when it cannot be).
  static platform::TProcess Launch(const TLaunchPlan& plan);
  // Starts the program of the request and keeps it in the process list
  // while it runs; with WaitForExit returns after its end.
  void Run(const TRunRequest& request) const;

 private:
  const TMethodSettings& settings_;
};

}  // namespace korvid::methods
