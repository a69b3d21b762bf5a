#include "debug/GDBKernel.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

#include "debug/KernelText.h"
#include "platform/Env.h"
#include "platform/Fifo.h"
#include "platform/Files.h"
#include "util/CommandLine.h"
#include "util/Log.h"
#include "util/PathStyle.h"

namespace korvid {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kInitialBufferLength = 2048;
constexpr size_t kBufferGrowth = 2048;
constexpr size_t kShrinkAbove = 10240;
constexpr auto kPollInterval = std::chrono::milliseconds(2);
constexpr auto kControlPipeTimeout = std::chrono::milliseconds(30000);
constexpr auto kControlPipeRetry = std::chrono::milliseconds(10);

// Reply terminator of a GDB front end: its prompt line.
constexpr char kGDBPrompt[] = "(gdb) \n";

void PollPause() {
  std::this_thread::yield();
  std::this_thread::sleep_for(kPollInterval);
}

// The path with the host's own separator: Windows takes "/" as well as "\",
// so "C:/tools/gdb.exe" has the directory "C:\tools\". POSIX paths stay as
// they are ("\" is a character of a name there).
std::string NativeSeparators(const std::string& path) {
  const util::PathStyle style = platform::NativePathStyle();
  return style == util::PathStyle::Windows ? util::ToNativeSeparators(path, style) : path;
}

// Directory part with its trailing separator; empty when there is none.
std::string DirectoryPart(const std::string& path) {
  return util::DirectoryPart(NativeSeparators(path), platform::NativePathStyle());
}

std::string FileNamePart(const std::string& path) {
  return util::FileNamePart(NativeSeparators(path), platform::NativePathStyle());
}

bool IsNetworkPath(const std::string& path, util::PathStyle style) {
  return path.size() > 1 && util::IsSeparator(path[0], style) && util::IsSeparator(path[1], style);
}

// The drive ("C:") or the share ("\\server\share") a Windows path starts
// with; empty when it has neither.
std::string WindowsRoot(const std::string& path) {
  const util::PathStyle style = util::PathStyle::Windows;
  if (util::IsDrivePath(path, style)) return path.substr(0, 2);
  if (!IsNetworkPath(path, style)) return "";
  size_t server = path.find('\\', 2);
  size_t share = server == std::string::npos ? server : path.find('\\', server + 1);
  return path.substr(0, share);
}

std::string Absolute(const std::string& given) {
  const util::PathStyle style = platform::NativePathStyle();
  const std::string path = NativeSeparators(given);
  if (path.empty() || util::IsDrivePath(path, style) || IsNetworkPath(path, style)) return path;
  if (style == util::PathStyle::Windows && util::IsSeparator(path[0], style)) {
    // "\tools\gdb.exe" lies on the drive of the current directory.
    return WindowsRoot(platform::CurrentDirectory()) + path;
  }
  return util::JoinPath(platform::CurrentDirectory(), path, style);
}

// Front ends by name: the Android one, and GDB when no launcher is given.
// Their files carry the host's executable suffix (".exe" on Windows).
constexpr char kAndroidName[] = "droidmi";
constexpr char kFallbackName[] = "gdb";

std::string ExecutableName(const char* name) {
  const bool windows = platform::NativePathStyle() == platform::KPathStyle::Windows;
  return std::string(name) + (windows ? ".exe" : "");
}

bool IsAndroidLauncher(const std::string& path) {
  return FileNamePart(path) == ExecutableName(kAndroidName);
}

std::string EnvValue(const char* name) {
  return platform::GetEnvVar(name).value_or("");
}

// Counts a call in progress for as long as it lives.
class TBusy {
 public:
  explicit TBusy(std::atomic<int>& count) : count_(count) { ++count_; }
  ~TBusy() { --count_; }
  TBusy(const TBusy&) = delete;
  TBusy& operator=(const TBusy&) = delete;

 private:
  std::atomic<int>& count_;
};

constexpr char kProcessExited[] = "process exited";
constexpr char kConnectionClosed[] = "connection closed";
// A waiting reply asks whether its caller has gone every this many polls.
constexpr int kPollsPerAbandonCheck = 25;
// A front end that has not prompted yet is checked for its end this often.
constexpr int kPollsPerExitCheck = 25;

// A relay read gathers the pieces of a record (see ReadAvailable): at most
// relayGather_ in all, and after a whole record that is no result, this long
// without a further byte (GDB writes a prompt that follows a record at once).
constexpr auto kRelayQuiet = std::chrono::microseconds(100);
// GDB writes the pieces of a record microseconds apart: a read that has
// begun looks for the next piece without sleeping for this long, since a
// sleeping reader would wake once per piece.
constexpr auto kRelaySpin = std::chrono::microseconds(50);

// Whether a handle is readable: looked at without blocking for `spin`
// (yielding the processor to the writer between looks), then waited for
// until `wait` has passed.
bool SpinThenWait(const std::vector<platform::TNativeHandle>& handles,
                  std::chrono::microseconds spin, std::chrono::microseconds wait) {
  const auto start = Clock::now();
  while (Clock::now() - start < spin) {
    if (platform::WaitAnyReadableFor(handles, std::chrono::microseconds(0))) return true;
    std::this_thread::yield();
  }
  const auto left =
      wait - std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  return platform::WaitAnyReadableFor(handles, std::max(left, std::chrono::microseconds(0)));
}

// How far relayed output has come: in the middle of a line, or after a
// result record ("^done", "12^error,...") that GDB follows with its prompt
// at once; after another whole line; after a prompt (or nothing at all).
enum class KRecordEnd { Within, Record, Prompt };

KRecordEnd RecordEnd(std::string_view text) {
  if (text.empty()) return KRecordEnd::Prompt;
  if (text.back() != '\n') return KRecordEnd::Within;
  const size_t before =
      text.size() < 2 ? std::string_view::npos : text.rfind('\n', text.size() - 2);
  std::string_view last = text.substr(before == std::string_view::npos ? 0 : before + 1);
  if (last == "(gdb) \n" || last == "(gdb) \r\n") return KRecordEnd::Prompt;
  size_t i = 0;
  while (i < last.size() && last[i] >= '0' && last[i] <= '9') ++i;
  // "^exit" is the one result that GDB follows with its end, not a prompt.
  const bool result = i < last.size() && last[i] == '^' && last.substr(i) != "^exit\n" &&
                      last.substr(i) != "^exit\r\n";
  return result ? KRecordEnd::Within : KRecordEnd::Record;
}

// The request that gives the debuggee a terminal: "[TOKEN]-inferior-tty-set
// PATH". Returns the length of the token, or npos for any other line (also
// for the request without a path, which gives the debuggee GDB's own).
size_t TerminalRequestToken(std::string_view line) {
  constexpr std::string_view kRequest = "-inferior-tty-set";
  size_t i = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  if (line.substr(i, kRequest.size()) != kRequest) return std::string_view::npos;
  std::string_view rest = line.substr(i + kRequest.size());
  if (rest.empty() || (rest[0] != ' ' && rest[0] != '\t')) return std::string_view::npos;
  if (rest.find_first_not_of(" \t") == std::string_view::npos) return std::string_view::npos;
  return i;
}

// Bytes as the text of an MI target-output record: @"..." and a line end.
std::string TargetRecord(std::string_view bytes) {
  std::string record = "@\"";
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '\\':
        record += "\\\\";
        break;
      case '"':
        record += "\\\"";
        break;
      case '\n':
        record += "\\n";
        break;
      case '\r':
        record += "\\r";
        break;
      case '\t':
        record += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          const char octal[] = {'\\', static_cast<char>('0' + (c >> 6)),
                                static_cast<char>('0' + ((c >> 3) & 7)),
                                static_cast<char>('0' + (c & 7))};
          record.append(octal, sizeof octal);
        } else {
          record += ch;
        }
    }
  }
  record += "\"\n";
  return record;
}

}  // namespace

// ---- TGDBKernel ----------------------------------------------------------------

namespace {

// A pipe of the kernel's own: both ends stay open until the kernel resets it.
std::unique_ptr<platform::TPipeEnds> NewKernelPipe() {
  try {
    return std::make_unique<platform::TPipeEnds>(platform::CreatePipe());
  } catch (const std::exception&) {
    throw std::runtime_error("Unable to create inheritable pipe");
  }
}

}  // namespace

TGDBKernel::TGDBKernel(const std::string& LauncherPath, const std::string& CommandFile)
    : FLauncherPath(LauncherPath.empty() ? ExecutableName(kFallbackName) : LauncherPath),
      FCommandFile(CommandFile),
      lookUpOnPath_(LauncherPath.empty()),
      FCapabilities(kCapThreadNotification | kCapThreadInfoCommand | kCapPidNotification),
      FLauncherParams("--nw --nx  --interpreter=mi2"),
      FGDBEndOfLineMarker(kGDBPrompt),
      FGDBEndOfLineMarkerLen(static_cast<int32_t>(sizeof kGDBPrompt - 1)) {}

TGDBKernel::~TGDBKernel() {
  Shutdown();
  // The command file goes as std::remove would take it, by its UTF-8 name.
  if (!FCommandFile.empty() && !platform::DeleteFilePath(FCommandFile)) {
    platform::RemoveEmptyDirectory(FCommandFile);
  }
  FLogFile.reset();
}

void TGDBKernel::Shutdown() {
  std::lock_guard<std::mutex> once(shutdownLock_);
  FStopping = true;
  ended_ = true;
  // A running front end is killed; one that never ran is left to end alone.
  bool killed = false;
  if (FRunning.exchange(false) && FProcessHandle.Valid()) {
    try {
      platform::KillProcess(FProcessHandle);
      killed = true;
    } catch (...) {
    }
  }
  // Every call in progress sees the flags within a poll and leaves; only then
  // are the handles it may use closed.
  while (FReplyBusy > 0 || ioBusy_ > 0) PollPause();
  if (terminalOpen_.exchange(false)) {
    terminal_ = {};
  }
  if (FPipeCreated) {
    FPipeCreated = false;
    FStdOutHandle = platform::kNoHandle;
    FStdInHandle = platform::kNoHandle;
    stdErrHandle_ = platform::kNoHandle;
    FStdInPipe.reset();
    FStdOutPipe.reset();
    stdErrPipe_.reset();
  }
  if (FProcessHandle.Valid() && !processCollected_) {
    processCollected_ = true;
    try {
      if (killed) {
        platform::WaitProcess(FProcessHandle);  // reap the killed front end
      } else {
        platform::DetachProcess(std::move(FProcessHandle));
      }
    } catch (...) {
    }
  }
  platform::CloseHandle(FProcessInterruptPipe);
}

std::string TGDBKernel::GetEndOfLineMarker() const {
  std::string marker = IsLLDB() ? "(gdb)" : "(gdb) ";
  marker += (GetCapabilities() & kCapLinesEndWithCRLF) ? "\r\n" : "\n";
  return marker;
}

void TGDBKernel::SetLastError(const std::string& text) {
  std::lock_guard<std::mutex> lock(errorLock_);
  FLastError = text;
}

void TGDBKernel::SetLastReadError(const std::string& text) {
  std::lock_guard<std::mutex> lock(errorLock_);
  FLastReadError = text;
}

std::string TGDBKernel::GetLastError(bool ReadError) {
  std::lock_guard<std::mutex> lock(errorLock_);
  return ReadError ? FLastReadError : FLastError;
}

std::string TGDBKernel::CommandLine() const {
  if (relay_) {
    std::string line = "\"" + FLauncherPath + "\" --nw --nx --interpreter=" + relayInterpreter_;
    for (const std::string& arg : relayArgs_) line.append(" \"").append(arg).append("\"");
    return line;
  }
  // Appended piece by piece: GCC 12 misreports operator+ chains at -O3.
  std::string line;
  line.append(1, '"').append(FLauncherPath).append("\" ").append(FLauncherParams);
  if (!FCommandFile.empty()) {
    line.append(" ").append(CommandFileOption()).append(" \"").append(FCommandFile).append("\"");
  }
  if (IsAndroidLauncher(FLauncherPath)) line.append(" -pipestop");
  return line;
}

std::string TGDBKernel::WorkingDirectory() const {
  if (relay_) return relayWorkDir_;
  return FCommandFile.empty() ? DirectoryPart(FLauncherPath) : DirectoryPart(FCommandFile);
}

// The executable Start runs: the launcher path, or for the fall-back front end
// the first regular file of that name in a PATH directory. Empty when none.
std::string TGDBKernel::ResolveLauncher() const {
  if (!lookUpOnPath_) return platform::FileExists(FLauncherPath) ? Absolute(FLauncherPath) : "";
  for (const std::string& dir : util::SplitSearchPath(EnvValue("PATH"))) {
    if (dir.empty()) continue;
    std::string candidate = util::JoinPath(dir, FLauncherPath, platform::NativePathStyle());
    if (platform::FileExists(candidate)) return Absolute(candidate);
  }
  return "";
}

bool TGDBKernel::Start() {
  bool result = false;
  SetLastError("");
  try {
    std::string program = ResolveLauncher();
    if (program.empty()) {
      SetLastError("Could not find program, '" + FLauncherPath + "'");
      return false;
    }
    std::fflush(stdout);
    std::fflush(stderr);

    platform::TLaunchOptions options;
    options.Program = program;
    options.Args = util::SplitCommandLine(CommandLine());
    options.WorkDir = WorkingDirectory();
    // A group of its own: a hang-up meant for the server's job does not end
    // it, and GDBTerminate can tell its processes from any other.
    options.OwnGroup = true;
    bool android = IsAndroidLauncher(FLauncherPath);

    auto inPipe = NewKernelPipe();
    auto outPipe = NewKernelPipe();
    std::unique_ptr<platform::TPipeEnds> errPipe;
    options.StdIn = inPipe->Read.Get();
    options.StdOut = outPipe->Write.Get();
    options.StdErr = outPipe->Write.Get();
    if (relay_) {
      errPipe = NewKernelPipe();
      options.StdErr = errPipe->Write.Get();
      options.Args = {program, "--nw", "--nx", "--interpreter=" + relayInterpreter_};
      options.Args.insert(options.Args.end(), relayArgs_.begin(), relayArgs_.end());
      options.WorkDir = relayWorkDir_;
      if (!relayEnv_.empty()) {
        std::vector<std::string> env = platform::EnvironmentList();
        for (const std::string& entry : relayEnv_) {
          const std::string name = entry.substr(0, entry.find('=') + 1);
          std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
          env.push_back(entry);
        }
        options.Env = std::move(env);
      }
    }
    try {
      FProcessHandle = platform::LaunchProcess(options);
    } catch (const platform::EOSError& e) {
      throw ENonAIRException(FormatKernelCreateProcessError(e.SystemText(), FLauncherPath));
    }
    util::TLog::WriteVerbose("program started: " + util::LogQuote(CommandLine()) + " (process " +
                             std::to_string(FProcessHandle.Pid()) + ")");
    FStdInPipe = std::move(inPipe);
    FStdOutPipe = std::move(outPipe);
    FStdOutHandle = FStdOutPipe->Read.Get();
    if (errPipe) {
      stdErrPipe_ = std::move(errPipe);
      stdErrHandle_ = stdErrPipe_->Read.Get();
    }
    FStdInHandle = FStdInPipe->Write.Get();
    FPipeCreated = true;
    result = true;

    if (android) {
      FCapabilities |= kCapAndroid;
      OpenControlPipe();
    }
  } catch (const std::exception& e) {
    SetLastError(e.what());
    FRunning = false;
    result = false;
  }

  if (result) {
    FBuffer.assign(kInitialBufferLength, 0);
    FRunning = true;
    if (IsAndroid() && FProcessInterruptPipe == platform::kNoHandle) {
      SetLastError("Cannot open droidmi pipe: " + ControlPipeName());
      result = false;
    }
    if (!EnvValue("GDB_DEBUG").empty()) OpenTrafficLog();
  }
  return result;
}

std::string TGDBKernel::ControlPipeName() const {
  return platform::FifoPath(kAndroidName + std::to_string(FProcessHandle.Pid()));
}

void TGDBKernel::OpenControlPipe() {
  std::string name = ControlPipeName();
  auto start = Clock::now();
  for (;;) {
    FProcessInterruptPipe = platform::OpenFifoForWrite(name);
    if (FProcessInterruptPipe != platform::kNoHandle) return;
    if (Clock::now() - start >= kControlPipeTimeout) return;
    std::this_thread::sleep_for(kControlPipeRetry);
  }
}

void TGDBKernel::OpenTrafficLog() {
  std::string dir = EnvValue("GDB_OUTDIR");
  if (!dir.empty()) {
    dir = Absolute(dir);
    if (!platform::DirectoryExists(dir)) platform::CreateDirectories(dir);
  }
  if (dir.empty() || !platform::DirectoryExists(dir)) {
    dir = DirectoryPart(platform::ExecutablePath());
  }
  std::string path = util::JoinPath(dir, "gdb_" + std::to_string(FProcessHandle.Pid()) + ".log",
                                    platform::NativePathStyle());
  // Opened by its UTF-8 name (a plain string would be read in the ANSI code
  // page on Windows).
  const std::u8string name(path.begin(), path.end());
  auto file = std::make_unique<std::ofstream>(std::filesystem::path(name),
                                              std::ios::binary | std::ios::trunc);
  if (!*file) throw std::runtime_error("Cannot create log file " + path);
  *file << "\xEF\xBB\xBF" << std::flush;
  {
    std::lock_guard<std::mutex> lock(logLock_);
    FLogFile = std::move(file);
    logPath_ = path;
  }
  if (IsAndroid()) {
    if (FProcessInterruptPipe == platform::kNoHandle) {
      WriteLog(GetLastError(false) + "\r\n");
    } else {
      const char interruptLogOn = 4;
      try {
        platform::WriteHandle(FProcessInterruptPipe, &interruptLogOn, 1);
      } catch (const std::exception&) {
      }
    }
  }
}

void TGDBKernel::WriteLog(const std::string& bytes) {
  std::lock_guard<std::mutex> lock(logLock_);
  if (!FLogFile) return;
  FLogFile->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  FLogFile->flush();
}

void TGDBKernel::Log(const std::string& Value, bool IncludeCRLF) {
  WriteLog(IncludeCRLF ? Value + "\r\n" : Value);
}

bool TGDBKernel::SendRequest(const std::string& Request) {
  return SendRequestFor(Request, {});
}

bool TGDBKernel::SendRequestFor(const std::string& Request,
                                const std::function<bool()>& abandoned) {
  TBusy busy(ioBusy_);
  if (ended_) {
    SetLastError(kProcessExited);
    return false;
  }
  std::string bytes = Request + "\r\n";
  WriteLog(bytes);
  return WriteInput(bytes, abandoned) == static_cast<int64_t>(bytes.size());
}

int64_t TGDBKernel::WriteInput(const std::string& bytes, const std::function<bool()>& abandoned) {
  SetLastError("");
  std::lock_guard<std::mutex> serial(writeLock_);
  try {
    size_t done = 0;
    int polls = 0;
    while (done < bytes.size()) {
      int64_t n = platform::WriteHandleSome(FStdInHandle, bytes.data() + done,
                                            static_cast<int64_t>(bytes.size() - done));
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      // The front end is not reading (a debuggee runs): wait for room, but
      // not past a stop.
      if (ended_ || FStopping || !FRunning) throw std::runtime_error(kProcessExited);
      // Nor past the caller's departure: its session could not end and take
      // the kernel along while this write waits.
      if (Abandoned(abandoned, polls)) throw std::runtime_error(kConnectionClosed);
      platform::WaitWritable(FStdInHandle, static_cast<int>(kPollInterval.count()));
    }
    return static_cast<int64_t>(done);
  } catch (const std::exception& e) {
    SetLastError(e.what());
    return -1;
  }
}

void TGDBKernel::Interrupt(int32_t) {
  TBusy busy(ioBusy_);
  WriteLog("Ctrl^C\r\n");
  if (ended_ || FProcessInterruptPipe == platform::kNoHandle) return;
  try {
    SetLastError("");
    const char interrupt = 3;
    try {
      platform::WriteHandle(FProcessInterruptPipe, &interrupt, 1);
      WriteLog("Ctrl^C sent\r\n");
    } catch (const platform::EOSError& e) {
      // A refused write: its error number goes to the log, not to FLastError.
      WriteLog("Ctrl^C sent error: " + std::to_string(e.SystemCode()) + "\r\n");
    }
  } catch (const std::exception& e) {
    SetLastError(e.what());
    WriteLog("Ctrl^C error: " + GetLastError(false) + "\r\n");
  }
}

void TGDBKernel::Terminate(int32_t Pid) {
  if (Pid == -1) return;
  // Counted as a call in progress: Shutdown hands the front end to the
  // reaper only once no such call can still look at it.
  TBusy busy(ioBusy_);
  if (!IsAndroid()) {
    // Only the front end and its own (the debuggee among them) may be ended:
    // never the server, another session's program or a group id (0 and below).
    // Once the front end is reaped its id may name another process.
    if (ended_ || !platform::BelongsToGroupOf(Pid, FProcessHandle)) {
      throw std::runtime_error("Cannot terminate process " + std::to_string(Pid) +
                               ": it is neither the debuggee nor a process of this debugger "
                               "kernel's front end");
    }
    platform::KillProcess(platform::TProcess::FromId(Pid));
  }
}

bool TGDBKernel::Abandoned(const std::function<bool()>& abandoned, int& polls) const {
  if (!abandoned || ++polls < kPollsPerAbandonCheck) return false;
  polls = 0;
  return abandoned();
}

bool TGDBKernel::FailedAtStart(int& polls) {
  if (startFailed_) return true;
  if (prompted_ || ++polls < kPollsPerExitCheck) return false;
  polls = 0;
  std::optional<int64_t> status = platform::PeekExitStatus(FProcessHandle);
  if (!status || *status <= 0) return false;
  // Everything it wrote is read by now: nothing waits in the pipe.
  std::string text = FormatFrontEndFailure(
      FLauncherPath, *status,
      std::string_view(FBuffer.data(), static_cast<size_t>(std::max(FLastBytesRead, 0))));
  util::TLog::WriteVerbose(text);
  {
    std::lock_guard<std::mutex> lock(errorLock_);
    startFailure_ = text;
    FLastError = text;
  }
  startFailed_ = true;
  return true;
}

std::string TGDBKernel::StartFailure() const {
  std::lock_guard<std::mutex> lock(errorLock_);
  return startFailure_;
}

bool TGDBKernel::WaitForOutput(const std::function<bool()>& abandoned) {
  TIdleMoment idle{};
  int polls = 0;
  int exitPolls = 0;
  for (;;) {
    int64_t waiting = 0;
    try {
      waiting = platform::BytesAvailable(FStdOutHandle);
    } catch (const std::exception&) {
      waiting = 0;
    }
    if (waiting > 0) return true;
    if (!FRunning || FStopping) throw std::runtime_error(kProcessExited);
    if (Abandoned(abandoned, polls)) throw std::runtime_error(kConnectionClosed);
    if (FailedAtStart(exitPolls)) throw std::runtime_error(StartFailure());
    if (FLastBytesRead > 0 && ReplyIdleExpired(idle)) return false;
    std::this_thread::yield();
    platform::WaitReadable(FStdOutHandle, static_cast<int>(kPollInterval.count()));
  }
}

int64_t TGDBKernel::ReadOutput(char* place, int64_t count, const std::function<bool()>& abandoned) {
  try {
    if (!WaitForOutput(abandoned)) return 0;
    SetLastReadError("");
    try {
      return platform::ReadHandle(FStdOutHandle, place, count);
    } catch (const platform::EOSError&) {
      return -1;
    }
  } catch (const std::exception& e) {
    SetLastReadError(e.what());
    return -1;
  }
}

std::string TGDBKernel::FinishReply(size_t length) {
  std::string reply = DecodeReplyBytes(std::string_view(FBuffer.data(), length));
  if (length > kShrinkAbove) {
    FBuffer.assign(kInitialBufferLength, 0);
    FBuffer.shrink_to_fit();
  }
  WriteLog("\r\n");
  return reply;
}

bool TGDBKernel::GetReply(std::string& Reply) {
  return GetReplyFor(Reply, {});
}

bool TGDBKernel::GetReplyFor(std::string& Reply, const std::function<bool()>& abandoned) {
  ++FReplyBusy;
  bool result = false;
  Reply.clear();
  {
    std::unique_lock<std::timed_mutex> serial(replyLock_, std::defer_lock);
    // Another reply is being read: wait for it (a stop ends it soon), but
    // not past a shutdown or the caller's departure.
    int polls = 0;
    bool gone = false;
    while (!ended_ && !serial.try_lock_for(kPollInterval)) {
      if (Abandoned(abandoned, polls)) {
        gone = true;
        break;
      }
    }
    if (gone) {
      SetLastReadError(kConnectionClosed);
    } else if (ended_) {
      SetLastReadError(kProcessExited);
    } else {
      result = ReadReply(Reply, abandoned);
    }
  }
  // The last touch of the object: once the count is 0 its owner may destroy it.
  --FReplyBusy;
  return result;
}

bool TGDBKernel::ReadReply(std::string& Reply, const std::function<bool()>& abandoned) {
  Reply.clear();
  FLastBytesRead = 0;
  bool result = true;
  try {
    const size_t markerLen = static_cast<size_t>(FGDBEndOfLineMarkerLen);
    for (;;) {
      size_t room = FBuffer.size() - static_cast<size_t>(FLastBytesRead);
      int64_t n =
          ReadOutput(FBuffer.data() + FLastBytesRead, static_cast<int64_t>(room), abandoned);
      if (n < 0) {
        result = false;
        break;
      }
      if (n == 0) {
        if (FLastBytesRead > 0) Reply = FinishReply(static_cast<size_t>(FLastBytesRead));
        break;
      }
      WriteLog(std::string(FBuffer.data() + FLastBytesRead, static_cast<size_t>(n)));
      size_t total = static_cast<size_t>(FLastBytesRead) + static_cast<size_t>(n);
      if (total >= markerLen &&
          std::memcmp(FBuffer.data() + total - markerLen, FGDBEndOfLineMarker, markerLen) == 0) {
        prompted_ = true;
        Reply = FinishReply(total - markerLen);
        break;
      }
      if (total == FBuffer.size()) FBuffer.resize(FBuffer.size() + kBufferGrowth);
      FLastBytesRead = static_cast<int32_t>(total);
    }
  } catch (const std::exception& e) {
    SetLastReadError(e.what());
    result = false;
  }
  return result;
}

// ---- Relay kernels ------------------------------------------------------------

void TGDBKernel::SetRelayLaunch(const std::string& interpreter, std::vector<std::string> args,
                                const std::string& workDir, std::vector<std::string> env) {
  relay_ = true;
  relayEnv_ = std::move(env);
  relayInterpreter_ = interpreter;
  relayArgs_ = std::move(args);
  relayWorkDir_ = workDir;
}

bool TGDBKernel::ReadAvailable(std::string& out, std::string& err, int waitMs,
                               const std::function<bool()>& abandoned, bool& ended) {
  TBusy busy(FReplyBusy);
  out.clear();
  err.clear();
  ended = false;
  std::unique_lock<std::timed_mutex> serial(replyLock_, std::defer_lock);
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
  while (!ended_ && !serial.try_lock_for(kPollInterval)) {
    if ((abandoned && abandoned()) || Clock::now() >= deadline) {
      SetLastReadError(abandoned && abandoned() ? kConnectionClosed
                                                : "another read of the kernel is in progress");
      return false;
    }
  }
  // Appends what one stream holds now, up to one chunk in all.
  auto take = [](platform::TNativeHandle handle, std::string& into) {
    if (handle == platform::kNoHandle || into.size() >= kRelayChunk) return;
    int64_t waiting = 0;
    try {
      waiting = platform::BytesAvailable(handle);
    } catch (const std::exception&) {
      waiting = 0;
    }
    if (waiting <= 0) return;
    const size_t had = into.size();
    into.resize(had + static_cast<size_t>(
                          std::min<int64_t>(waiting, static_cast<int64_t>(kRelayChunk - had))));
    int64_t n = 0;
    try {
      n = platform::ReadHandle(handle, into.data() + had, static_cast<int64_t>(into.size() - had));
    } catch (const std::exception&) {
      n = 0;
    }
    into.resize(had + static_cast<size_t>(std::max<int64_t>(n, 0)));
  };
  // When the first byte of this read came.
  std::optional<Clock::time_point> first;
  const platform::TNativeHandle terminal =
      terminalOpen_ ? terminal_.Output.Get() : platform::kNoHandle;
  const std::vector<platform::TNativeHandle> handles = {FStdOutHandle, stdErrHandle_, terminal};
  // What was read goes out, with the debuggee's terminal output after it.
  auto handOut = [&] {
    AppendTargetOutput(out);
    WriteLog(out);
    WriteLog(err);
    return true;
  };
  for (;;) {
    if (ended_ || !FRunning) {
      ended = out.empty() && err.empty();
      return true;
    }
    const size_t had = out.size() + err.size() + terminalPending_.size();
    take(FStdOutHandle, out);
    take(stdErrHandle_, err);
    take(terminal, terminalPending_);
    // Whether the front end has exited is asked only when nothing came;
    // then the pipes are read once more, for what it wrote before its end.
    bool exited = false;
    if (out.size() + err.size() + terminalPending_.size() == had &&
        platform::PeekExitStatus(FProcessHandle).has_value()) {
      exited = true;
      take(FStdOutHandle, out);
      take(stdErrHandle_, err);
      take(terminal, terminalPending_);
    }
    const auto now = Clock::now();
    if (!out.empty() || !err.empty() || !terminalPending_.empty()) {
      if (!first) first = now;
      // GDB writes a record in pieces, a few bytes at a time, and its prompt
      // right after: handing out each piece on its own would cost the reader
      // a round trip per piece. Gathered for a moment, never past a stop or
      // a full chunk.
      const KRecordEnd outEnd = RecordEnd(out);
      const KRecordEnd errEnd = RecordEnd(err);
      const bool whole = outEnd == KRecordEnd::Prompt && errEnd != KRecordEnd::Within;
      if (whole || exited || FStopping || out.size() >= kRelayChunk || err.size() >= kRelayChunk ||
          now - *first >= relayGather_) {
        return handOut();
      }
      const bool within = outEnd == KRecordEnd::Within || errEnd == KRecordEnd::Within;
      const auto left =
          std::chrono::duration_cast<std::chrono::microseconds>(relayGather_ - (now - *first));
      const auto wait = within ? left : std::min(left, kRelayQuiet);
      if (!SpinThenWait(handles, std::min(wait, kRelaySpin), wait) && !within) {
        // Nothing more after a whole record: it goes as it is.
        return handOut();
      }
      continue;
    }
    if (exited || FStopping) {
      ended = true;
      return true;
    }
    if (abandoned && abandoned()) {
      SetLastReadError(kConnectionClosed);
      return false;
    }
    if (now >= deadline) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    // Short slices: the caller's departure and the front end's end are seen soon.
    const int slice = static_cast<int>(std::min<int64_t>(left.count() + 1, 50));
    platform::WaitAnyReadable(handles, slice);
  }
}

bool TGDBKernel::WriteRaw(const std::string& bytes, const std::function<bool()>& abandoned) {
  TBusy busy(ioBusy_);
  if (ended_) {
    SetLastError(kProcessExited);
    return false;
  }
  const std::string input = RedirectTerminalRequests(bytes);
  WriteLog(input);
  return WriteInput(input, abandoned) == static_cast<int64_t>(input.size());
}

std::string TGDBKernel::InferiorTerminal() const {
  return terminalOpen_ ? terminal_.Name : std::string();
}

std::string TGDBKernel::RedirectTerminalRequests(const std::string& bytes) {
  if (!relay_ || bytes.find("-inferior-tty-set") == std::string::npos) return bytes;
  std::string result;
  size_t from = 0;
  while (from < bytes.size()) {
    const size_t eol = bytes.find('\n', from);
    if (eol == std::string::npos) break;  // a partial line goes as it is
    std::string_view line(bytes.data() + from, eol - from);
    const bool cr = !line.empty() && line.back() == '\r';
    if (cr) line.remove_suffix(1);
    const size_t token = TerminalRequestToken(line);
    if (token != std::string_view::npos) {
      std::lock_guard<std::mutex> lock(terminalLock_);
      if (!terminalOpen_ && !ended_) {
        try {
          terminal_ = platform::OpenPseudoTerminal(24, 80, true);
          terminalOpen_ = true;
          util::TLog::WriteVerbose("relay kernel of process " +
                                   std::to_string(FProcessHandle.Pid()) +
                                   ": the debuggee's terminal is " + terminal_.Name);
        } catch (const std::exception& e) {
          util::TLog::WriteVerbose(std::string("the debuggee's terminal stays the client's: ") +
                                   e.what());
        }
      }
      if (terminalOpen_) {
        result.append(line.substr(0, token))
            .append("-inferior-tty-set ")
            .append(terminal_.Name)
            .append(cr ? "\r\n" : "\n");
        from = eol + 1;
        continue;
      }
    }
    result.append(bytes, from, eol + 1 - from);
    from = eol + 1;
  }
  result.append(bytes, from, std::string::npos);
  return result;
}

void TGDBKernel::AppendTargetOutput(std::string& out) {
  if (terminalPending_.empty() || (!out.empty() && out.back() != '\n')) return;
  size_t from = 0;
  while (from < terminalPending_.size()) {
    size_t eol = terminalPending_.find('\n', from);
    eol = eol == std::string::npos ? terminalPending_.size() : eol + 1;
    out += TargetRecord(std::string_view(terminalPending_).substr(from, eol - from));
    from = eol;
  }
  terminalPending_.clear();
}

bool TGDBKernel::InterruptFrontEnd() {
  TBusy busy(ioBusy_);
  if (ended_ || !FRunning || !FProcessHandle.Valid()) {
    SetLastError(kProcessExited);
    return false;
  }
  try {
    platform::SignalProcess(FProcessHandle, platform::InterruptSignal(), false);
  } catch (const std::exception& e) {
    SetLastError(e.what());
    return false;
  }
  WriteLog("Ctrl^C sent to the front end\r\n");
  return true;
}

}  // namespace korvid
