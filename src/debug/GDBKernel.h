// TGDBKernel runs one command-line debugger front end (GDB in machine-interface
// mode, or a variant) as a child process and relays text to and from it: a
// request goes to the child's standard input as one line ended by CR LF; a
// reply is everything the child writes up to a prompt line at the very end of
// what has been read so far. Records are never parsed.
//
// Threads: the remote methods call one kernel from several connection threads
// at once. SendRequest, Interrupt and Log may run while a GetReply waits; Stop
// may come from any thread and ends every wait for output with "process
// exited".
//
// A front end that ends on its own is not noticed (a reply waits on until a
// stop), except one that fails at start: ended with a non-zero status before
// its first prompt. Then every wait for output ends with a text that names the
// front end, its status and what it wrote, in both error texts. Shutdown also ends the front end
// and closes the pipes at once; the calls still holding the object then fail with "process exited"
// and only the freeing of the object waits for its last holder. The destructor shuts the kernel
// down as well.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/Pipe.h"
#include "platform/Process.h"
#include "platform/PseudoTerminal.h"

namespace korvid {

// Raised by Start when the child cannot be created; Start catches it itself.
class ENonAIRException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Capability bits of TGDBKernel::Capabilities.
enum : int64_t {
  kCapThreadNotification = 0x1,
  kCapThreadInfoCommand = 0x2,
  kCapNewConsoleOption = 0x4,
  kCapTimingsEnableCommand = 0x8,
  kCapExecAbortCommand = 0x10,
  kCapExecInterruptCommand = 0x20,
  kCapPidInfoCommand = 0x40,
  kCapPidNotification = 0x80,
  kCapLinesEndWithCRLF = 0x100,
  kCapStopOnEntryPoint = 0x200,
  kCapDisableTimings = 0x400,
  kCapMinGW = 0x800,
  kCapApple = 0x1000,
  kCapAndroid = 0x2000,
  kCapLanguageChangedNotification = 0x4000,
  kCapLLDB = 0x8000,
  kCapLinux = 0x10000,
  kCapKorvidConsole = 0x20000,
  kCapAndroid64 = 0x40000,
};

// The moment of the first empty poll of one wait for output; zero (the epoch)
// at the start of each wait.
using TIdleMoment = std::chrono::steady_clock::time_point;

class TGDBKernel {
 public:
  // Starts nothing. An empty LauncherPath means the fall-back front end "gdb" ("gdb.exe" on
  // Windows), looked up on PATH when the kernel starts.
  TGDBKernel(const std::string& LauncherPath, const std::string& CommandFile);
  // Terminates a started front end, waits for a reply in progress, closes the
  // pipes and the log, and deletes the command file.
  virtual ~TGDBKernel();
  TGDBKernel(const TGDBKernel&) = delete;
  TGDBKernel& operator=(const TGDBKernel&) = delete;

  const std::string& LauncherPath() const { return FLauncherPath; }
  int32_t KernelType() const { return FKernelType; }
  void SetKernelType(int32_t value) { FKernelType = value; }
  uint64_t EntryPoint() const { return FEntryPoint; }
  void SetEntryPoint(uint64_t value) { FEntryPoint = value; }
  virtual int64_t GetCapabilities() const { return FCapabilities; }
  virtual void SetCapabilities(int64_t value) { FCapabilities = value; }
  bool ReplyBusy() const { return FReplyBusy > 0; }
  // Whether a SendRequest or Interrupt is in progress.
  bool RequestBusy() const { return ioBusy_ > 0; }

  // The option that introduces a command file.
  virtual std::string CommandFileOption() const { return "-x"; }
  // Whether a reply that has started may be returned without its prompt.
  virtual bool ReplyIdleExpired(TIdleMoment&) { return false; }

  // Kills the process with that id (-1: nothing) when it is the front end or
  // one of its own (platform::BelongsToGroupOf: the debuggee among them);
  // throws std::runtime_error naming the id for any other process.
  virtual void Terminate(int32_t Pid);
  // Asks the Android front end to interrupt the debuggee (byte 3 on its
  // control pipe); for other front ends only logged.
  virtual void Interrupt(int32_t Pid);
  // Appends client text to the traffic log, if there is one.
  virtual void Log(const std::string& Value, bool IncludeCRLF);
  // Starts the front end; false with GetLastError(false) telling why. Throws
  // when the traffic log cannot be created. Called once.
  virtual bool Start();
  // Writes Request and CR LF; true when every byte was written.
  virtual bool SendRequest(const std::string& Request);
  // SendRequest for a caller that may go away: a write the front end does
  // not take (it reads no input) ends with false and "connection closed"
  // once `abandoned` returns true. It is asked every few polls.
  bool SendRequestFor(const std::string& Request, const std::function<bool()>& abandoned);
  // Waits for the next reply; false on a read error or once stopped.
  virtual bool GetReply(std::string& Reply);
  // GetReply for a caller that may go away: the wait (also for another
  // reply in progress) ends with false and "connection closed" once
  // `abandoned` returns true. It is asked every few polls.
  bool GetReplyFor(std::string& Reply, const std::function<bool()>& abandoned);
  virtual std::string GetLastError(bool ReadError);
  // Marks the kernel as stopping: every wait for output ends. Returns at once.
  void Stop() { FStopping = true; }
  // Stops the kernel and ends its front end now: kills it, lets the calls in
  // progress leave (each notices within a poll), closes the pipes and reaps
  // the front end. Later calls fail with "process exited". Any thread; once.
  void Shutdown();
  // Whether Shutdown has run.
  bool Ended() const { return ended_; }

  // ---- Relay kernels (the GDB.* extension methods) ---------------------------
  // Makes this a relay kernel; before Start. Its front end runs as
  // `PROGRAM --nw --nx --interpreter=INTERPRETER ARGS...` (each argument
  // given as it is) in `workDir`, with the "NAME=value" entries of `env` set
  // on top of the server's environment, and its standard error has a pipe of
  // its own, read apart from its standard output.
  void SetRelayLaunch(const std::string& interpreter, std::vector<std::string> args,
                      const std::string& workDir, std::vector<std::string> env = {});
  bool IsRelay() const { return relay_; }
  // How long a relay read may gather the pieces of one record in all (20 ms
  // unless set, before Start; a test on a loaded machine gives it more).
  void SetRelayGather(std::chrono::microseconds limit) { relayGather_ = limit; }
  // The bytes the front end has written since the last read, as they are
  // (no prompt rule): waits at most `waitMs` for the first one, then returns
  // what is there, at most kRelayChunk bytes of each stream. A line still
  // being written, or a result record whose prompt has not come yet, is
  // waited for up to a few milliseconds, and a whole record for a moment
  // more, so that a record goes out whole and with its prompt. `ended` is set
  // once the front end has exited (or the kernel stopped) and nothing is
  // left to read. False with GetLastError(true) when the caller went away or
  // another read is in progress too long. Shares the reply lock with
  // GetReply: a kernel is read one way or the other.
  static constexpr size_t kRelayChunk = 65536;
  bool ReadAvailable(std::string& out, std::string& err, int waitMs,
                     const std::function<bool()>& abandoned, bool& ended);
  // Writes the bytes to the front end's input as they are; true when all
  // were written. One exception: a request that gives the debuggee a
  // terminal of the client's machine ("-inferior-tty-set /dev/pts/3", a
  // whole line) names a terminal of this kernel on the server instead, and
  // what the debuggee writes to it comes back with the front end's output
  // as target-output records (@"text"), as the terminal's owner would show
  // it. Where no terminal can be made the request goes as it is.
  // A write the front end does not take ends as SendRequestFor's does.
  bool WriteRaw(const std::string& bytes, const std::function<bool()>& abandoned = {});
  // The server's path of that terminal; empty until a request asked for it.
  std::string InferiorTerminal() const;
  // Sends the interrupt signal to the front end itself, as Ctrl-C at its
  // terminal does; false when it is not running.
  bool InterruptFrontEnd();

  bool IsAndroid() const { return HasCap(kCapAndroid); }
  bool IsLLDB() const { return HasCap(kCapLLDB); }
  // The prompt line as text: "(gdb) " or "(gdb)" (LLDB), then CR LF or LF.
  std::string GetEndOfLineMarker() const;

  // For tests and diagnostics: the command line Start runs, the working
  // directory of the child, its process id (0 before a start), the current
  // length of the reply buffer and the log file's path (empty: no log).
  std::string CommandLine() const;
  std::string WorkingDirectory() const;
  int64_t ProcessId() const { return FProcessHandle.Pid(); }
  size_t BufferLength() const { return FBuffer.size(); }
  std::string LogPath() const { return logPath_; }

 private:
  bool HasCap(int64_t bit) const {
    return (static_cast<uint32_t>(GetCapabilities()) & static_cast<uint32_t>(bit)) != 0;
  }
  void SetLastError(const std::string& text);
  void SetLastReadError(const std::string& text);
  std::string ResolveLauncher() const;
  std::string ControlPipeName() const;
  void OpenControlPipe();
  void OpenTrafficLog();
  bool ReadReply(std::string& Reply, const std::function<bool()>& abandoned);
  bool Abandoned(const std::function<bool()>& abandoned, int& polls) const;
  int64_t WriteInput(const std::string& bytes, const std::function<bool()>& abandoned);
  int64_t ReadOutput(char* place, int64_t count, const std::function<bool()>& abandoned);
  bool WaitForOutput(const std::function<bool()>& abandoned);
  // Whether the front end failed at start (see above); records the error
  // texts. Looks every few polls, counted in `polls`.
  bool FailedAtStart(int& polls);
  std::string StartFailure() const;
  std::string FinishReply(size_t length);
  void WriteLog(const std::string& bytes);
  // The bytes with each whole -inferior-tty-set line naming this kernel's
  // terminal (opened on the first one).
  std::string RedirectTerminalRequests(const std::string& bytes);
  // Appends what the debuggee wrote to its terminal as target-output
  // records, once `out` ends at a line end (else it waits for a later read).
  void AppendTargetOutput(std::string& out);

  std::string FLauncherPath;
  int32_t FKernelType = 1;
  std::string FLastError;
  std::string FLastReadError;
  std::atomic<bool> FRunning{false};
  std::atomic<bool> FStopping{false};
  // Set by Shutdown: the front end is gone or going, no handle may be used.
  std::atomic<bool> ended_{false};
  // A reply ended at its prompt: the front end got past its start.
  std::atomic<bool> prompted_{false};
  // Set once the front end failed at start, after startFailure_.
  std::atomic<bool> startFailed_{false};
  std::string startFailure_;  // guarded by errorLock_
  // GetReply calls in progress (waiting for replyLock_ included).
  std::atomic<int> FReplyBusy{0};
  // SendRequest, Interrupt and Terminate calls in progress.
  std::atomic<int> ioBusy_{0};
  bool processCollected_ = false;  // the front end was reaped or detached
  platform::TProcess FProcessHandle;
  // Pipes owned by the kernel; both ends stay open until they are reset, so
  // the output pipe never reports end-of-data.
  std::unique_ptr<platform::TPipeEnds> FStdInPipe;
  std::unique_ptr<platform::TPipeEnds> FStdOutPipe;
  std::unique_ptr<platform::TPipeEnds> stdErrPipe_;  // relay kernels only
  platform::TNativeHandle stdErrHandle_ = platform::kNoHandle;
  bool relay_ = false;
  // The debuggee's terminal of a relay kernel: opened once under
  // terminalLock_, then published by terminalOpen_; closed by Shutdown.
  std::mutex terminalLock_;
  std::atomic<bool> terminalOpen_{false};
  platform::TPseudoTerminal terminal_;
  // Read from the terminal, not yet handed out (under replyLock_).
  std::string terminalPending_;
  std::string relayInterpreter_;
  std::vector<std::string> relayArgs_;
  std::string relayWorkDir_;
  std::vector<std::string> relayEnv_;
  std::chrono::microseconds relayGather_{20000};
  platform::TNativeHandle FProcessInterruptPipe = platform::kNoHandle;
  bool FPipeCreated = false;
  platform::TNativeHandle FStdOutHandle = platform::kNoHandle;
  platform::TNativeHandle FStdInHandle = platform::kNoHandle;
  std::vector<char> FBuffer;
  int32_t FLastBytesRead = 0;
  std::unique_ptr<std::ofstream> FLogFile;
  std::string FCommandFile;
  bool lookUpOnPath_ = false;  // the fall-back front end is searched on PATH
  std::string logPath_;
  // Guards the two error texts (set and read on different threads).
  mutable std::mutex errorLock_;
  // Serialises writes to the traffic log so lines of different threads do not
  // interleave.
  std::mutex logLock_;
  // One GetReply at a time: concurrent readers would share FBuffer.
  std::timed_mutex replyLock_;
  // One request at a time: the bytes of two requests never interleave.
  std::mutex writeLock_;
  // Shutdown runs once, also when GDBStop and the destructor meet.
  std::mutex shutdownLock_;
  uint64_t FEntryPoint = 0;

 protected:
  int64_t FCapabilities = 0;
  std::string FLauncherParams;
  const char* FGDBEndOfLineMarker = nullptr;
  int32_t FGDBEndOfLineMarkerLen = 0;
};

}  // namespace korvid
