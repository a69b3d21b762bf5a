// Process.Run: a program run under the path rules of Run whose output the
// client watches as it is produced, with optional input from the client.
//
// The method thread pumps: it reads what the program wrote (at most
// kChunk bytes per stream and round), hands it to the client's callback and
// writes the input the client answered with. Nothing is read from the
// program before the client took the previous round, so server memory stays
// bounded whatever the program prints; a program that prints faster than the
// client reads waits on its full pipe.
#include <chrono>
#include <stdexcept>

#include "methods/ProcessRegistry.h"
#include "methods/ProcessRunner.h"
#include "methods/ServerExtensions.h"
#include "platform/Pipe.h"
#include "platform/Process.h"
#include "platform/PseudoTerminal.h"
#include "platform/Time.h"
#include "util/Base64.h"
#include "util/Log.h"
#include "util/OSFailure.h"

namespace korvid {

namespace {

using TClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int64_t kChunk = 64 * 1024;
// The most input one answer may carry (decoded).
constexpr size_t kMaxInput = 1024 * 1024;
// A silent program still gets a round this often, so that a stop request
// or a vanished client is noticed.
constexpr milliseconds kIdleRound{250};
constexpr milliseconds kIdleRoundWithInput{100};
// After the program ended: how long output of processes it left behind is
// still passed on, and how long a quiet pipe is waited for.
constexpr milliseconds kDrainLimit{2000};
constexpr milliseconds kDrainQuiet{200};

// Pipe ends owned by the method; every one closed on every path.
struct THandles {
  platform::TPipeEnds Out, Err, In;
};

// Reads what a pipe holds now (up to kChunk); closes it at its end.
std::string ReadAvailable(platform::TUniqueHandle& handle) {
  if (!handle.Valid() || !platform::WaitReadable(handle.Get(), 0)) return {};
  std::string buf(kChunk, '\0');
  int64_t n = 0;
  // A failed read ends the pipe as its end does.
  if (util::OSFailure([&] { n = platform::ReadHandle(handle.Get(), buf.data(), kChunk); })) n = 0;
  if (n == 0) handle.Reset();
  buf.resize(static_cast<size_t>(n));
  return buf;
}

class TRunPump {
 public:
  TRunPump(const platform::TProcess& process, THandles& h, bool input, TCallback& callback)
      : process_(process), h_(h), inputOpen_(input), callback_(callback) {}

  // Runs until the program ended and its output is passed on; the program
  // is left for the caller to collect. Throws ERpcError when the client is
  // gone.
  void Run() {
    const milliseconds idle = inputOpen_ ? kIdleRoundWithInput : kIdleRound;
    auto lastRound = TClock::now();
    for (;;) {
      platform::WaitAnyReadable({h_.Out.Read.Get(), h_.Err.Read.Get()}, 20);
      std::string out = ReadAvailable(h_.Out.Read);
      std::string err = ReadAvailable(h_.Err.Read);
      const auto now = TClock::now();
      if (!out.empty() || !err.empty()) lastOutput_ = now;
      if (!exited_ && platform::HasExited(process_)) {
        exited_ = true;
        exitTime_ = now;
        CloseInput();
      }
      WriteInput();
      const bool finished =
          exited_ &&
          ((!h_.Out.Read.Valid() && !h_.Err.Read.Valid()) || now - exitTime_ > kDrainLimit ||
           (now - lastOutput_ > kDrainQuiet && now - exitTime_ > kDrainQuiet));
      if (!out.empty() || !err.empty() || now - lastRound >= idle) {
        Round(out, err);
        lastRound = TClock::now();
      }
      if (finished) return;
    }
  }

 private:
  void Round(const std::string& out, const std::string& err) {
    TJson arg = TJson::object();
    if (!out.empty()) arg["Out"] = util::Base64Encode(out);
    if (!err.empty()) arg["Err"] = util::Base64Encode(err);
    if (inputOpen_ && pendingInput_.empty()) arg["WantInput"] = true;
    std::optional<TJson> answer = callback_.Execute(arg);
    if (answer && answer->is_object()) Take(*answer);
  }

  void Take(const TJson& answer) {
    // Ctrl-C at the client's terminal: SIGINT to the program's group, as a
    // terminal's line discipline sends it.
    auto interrupt = answer.find("Interrupt");
    if (interrupt != answer.end() && *interrupt == true && !stopped_ && !exited_) {
      // A program already gone needs no interrupt.
      util::OSFailure(
          [&] { platform::SignalProcess(process_, platform::InterruptSignal(), true); });
    }
    auto stop = answer.find("Stop");
    if (stop != answer.end() && *stop == true && !stopped_) {
      stopped_ = true;
      StopGroup(process_);
    }
    auto in = answer.find("In");
    if (in != answer.end() && in->is_string() && inputOpen_) {
      std::optional<std::string> bytes = util::Base64Decode(in->get<std::string>());
      if (!bytes) throw std::runtime_error("Program input is not base64 text");
      if (bytes->size() + pendingInput_.size() > kMaxInput) {
        throw std::runtime_error("Program input of more than 1 MiB in one answer");
      }
      pendingInput_ += *bytes;
    }
    auto end = answer.find("InEnd");
    if (end != answer.end() && *end == true) inputEnd_ = true;
    WriteInput();
  }

  void WriteInput() {
    if (!h_.In.Write.Valid()) return;
    bool later = false;
    if (util::OSFailure([&] {
          while (!pendingInput_.empty()) {
            int64_t n = platform::WriteHandleSome(h_.In.Write.Get(), pendingInput_.data(),
                                                  static_cast<int64_t>(pendingInput_.size()));
            if (n == 0) {
              later = true;  // the program reads later
              return;
            }
            pendingInput_.erase(0, static_cast<size_t>(n));
          }
        })) {
      CloseInput();  // the program closed its input: what is left goes nowhere
      return;
    }
    if (later) return;
    if (inputEnd_) CloseInput();
  }

  void CloseInput() {
    h_.In.Write.Reset();
    pendingInput_.clear();
    inputOpen_ = false;
  }

 public:
  // Kills the program and everything in its process group.
  static void StopGroup(const platform::TProcess& process) {
    // A program already gone needs no stop.
    util::OSFailure([&] { platform::SignalProcess(process, platform::KillSignal(), true); });
  }

 private:
  const platform::TProcess& process_;
  THandles& h_;
  bool inputOpen_;
  TCallback& callback_;
  std::string pendingInput_;
  bool inputEnd_ = false;
  bool exited_ = false;
  bool stopped_ = false;
  TClock::time_point exitTime_{};
  TClock::time_point lastOutput_ = TClock::now();
};

// The plan of a run; a program that cannot be planned (not there, say) is
// also the session's last error.
methods::TLaunchPlan PlanRun(TServerMethods& session, const std::string& Dir,
                             const std::string& Name, const std::string& Params,
                             const std::string& WorkDir, const TJson& EnvList,
                             const std::string& Launcher) {
  try {
    return methods::TProcessRunner(session.Context().Settings)
        .Plan(session.RunRequest(Dir, Name, Params, WorkDir, EnvList, Launcher));
  } catch (const methods::ERemoteError& e) {
    session.LastError().Record(e);
    throw;
  }
}

// Starts the planned program with the handles given to it and pumps its
// output to `callback` until it ended; returns its exit status.
int32_t PumpRun(TServerMethods& session_, methods::TLaunchPlan& plan, THandles& h, bool input,
                TCallback& callback, int32_t& Pid, const char* how);

}  // namespace

int32_t TServerExtensions::Run(const std::string& Dir, const std::string& Name,
                               const std::string& Params, const std::string& WorkDir,
                               const TJson& EnvList, const std::string& Launcher, bool Input,
                               TCallback* OutputCallback, int32_t& Pid) {
  if (OutputCallback == nullptr) throw std::runtime_error("Process.Run needs an OutputCallback");
  methods::TLaunchPlan plan = PlanRun(session_, Dir, Name, Params, WorkDir, EnvList, Launcher);
  THandles h;
  h.Out = platform::CreatePipe();
  h.Err = platform::CreatePipe();
  if (Input) h.In = platform::CreatePipe();
  // A session and process group of its own: a stop reaches all of it.
  plan.Options.NewSession = true;
  plan.Options.StdOut = h.Out.Write.Get();
  plan.Options.StdErr = h.Err.Write.Get();
  plan.Options.StdIn = h.In.Read.Get();  // none: /dev/null
  return PumpRun(session_, plan, h, Input, *OutputCallback, Pid, "Process.Run");
}

int32_t TServerExtensions::RunTerminal(const std::string& Dir, const std::string& Name,
                                       const std::string& Params, const std::string& WorkDir,
                                       const TJson& EnvList, const std::string& Launcher,
                                       int32_t Rows, int32_t Cols, TCallback* OutputCallback,
                                       int32_t& Pid) {
  if (OutputCallback == nullptr) {
    throw std::runtime_error("Process.RunTerminal needs an OutputCallback");
  }
  if (Rows < 1 || Rows > 4096 || Cols < 1 || Cols > 4096) {
    throw std::runtime_error("Process.RunTerminal: a window of " + std::to_string(Rows) +
                             " rows and " + std::to_string(Cols) + " columns is outside 1..4096");
  }
  methods::TLaunchPlan plan = PlanRun(session_, Dir, Name, Params, WorkDir, EnvList, Launcher);
  platform::TPseudoTerminal terminal = platform::OpenPseudoTerminal(Rows, Cols);
  THandles h;
  // Output and input go through the master end; standard error shares the
  // terminal, as it does at a terminal.
  h.Out.Read = std::move(terminal.Output);
  h.Out.Write = std::move(terminal.Child);
  h.In.Write = std::move(terminal.Input);
  plan.Options.NewSession = true;
  plan.Options.StdIn = h.Out.Write.Get();
  plan.Options.StdOut = h.Out.Write.Get();
  plan.Options.StdErr = h.Out.Write.Get();
  return PumpRun(session_, plan, h, true, *OutputCallback, Pid, "Process.RunTerminal");
}

namespace {

int32_t PumpRun(TServerMethods& session_, methods::TLaunchPlan& plan, THandles& h, bool input,
                TCallback& callback, int32_t& Pid, const char* how) {
  platform::TProcess process = methods::TProcessRunner::Launch(plan);
  for (platform::TUniqueHandle* child : {&h.Out.Write, &h.Err.Write, &h.In.Read}) child->Reset();
  Pid = static_cast<int32_t>(process.Pid());
  TProcessListing listing(TRunningProcess{process.Pid(), session_.Name(), plan.CommandLine,
                                          platform::NowUtc().Sec, how, true},
                          process);
  try {
    TRunPump pump(process, h, input, callback);
    pump.Run();
  } catch (...) {
    // The client is gone or broke the exchange: the program goes too.
    TRunPump::StopGroup(process);
    platform::WaitExited(process);
    listing.Release();
    platform::WaitProcess(process);
    util::TLog::WriteVerbose("Program " + std::to_string(process.Pid()) + " of session " +
                             util::LogQuote(session_.Name()) + " killed: its client is gone");
    throw;
  }
  listing.Release();  // it has ended: off the list before its id is freed
  return static_cast<int32_t>(platform::WaitProcess(process));
}

}  // namespace

}  // namespace korvid
