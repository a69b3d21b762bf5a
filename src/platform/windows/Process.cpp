#include "platform/Process.h"

#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>
// windows.h names a function SearchPath; TLaunchOptions has a member of that name.
#undef SearchPath

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/Env.h"
#include "platform/OsPrimitives.h"
#include "platform/ProcessReaper.h"
#include "platform/WindowsCommandLine.h"
#include "platform/windows/WinError.h"
#include "platform/windows/WinText.h"

namespace korvid::platform {

namespace {

constexpr DWORD kWaitAccess = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;

// Inheritable handles exist only while one launch runs, so no other launch
// hands them to its child by accident.
std::mutex gLaunchLock;

bool HasSeparator(const std::string& path) {
  return path.find_first_of("/\\:") != std::string::npos;
}

bool IsDirectory(const std::wstring& path) {
  DWORD attrs = ::GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsFile(const std::wstring& path) {
  DWORD attrs = ::GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool HasExtension(const std::string& path) {
  size_t name = path.find_last_of("/\\:");
  size_t dot = path.find_last_of('.');
  return dot != std::string::npos && (name == std::string::npos || dot > name);
}

// The file to run: a name without a separator is looked up in PATH when
// asked; a name without an extension also matches with ".exe", as the
// command processor finds programs.
std::wstring ResolveProgram(const TLaunchOptions& options) {
  std::vector<std::string> candidates;
  if (options.SearchPath && !HasSeparator(options.Program)) {
    std::string path = GetEnvVar("PATH").value_or("");
    size_t start = 0;
    while (start <= path.size()) {
      size_t end = path.find(';', start);
      if (end == std::string::npos) end = path.size();
      std::string dir = path.substr(start, end - start);
      if (!dir.empty()) {
        if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
        candidates.push_back(dir + options.Program);
      }
      start = end + 1;
    }
  } else {
    candidates.push_back(options.Program);
  }
  for (const std::string& c : candidates) {
    std::wstring wide = win::Widen(c);
    if (IsFile(wide)) return wide;
    if (!HasExtension(c) && IsFile(wide + L".exe")) return wide + L".exe";
  }
  // A directory of that name is there but is no program.
  const bool directory = candidates.size() == 1 && IsDirectory(win::Widen(candidates[0]));
  throw win::WinError("Cannot start " + options.Program,
                      directory ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
}

// The environment block for CREATE_UNICODE_ENVIRONMENT: each entry and a
// NUL, then one more NUL.
std::wstring BuildEnvironmentBlock(const std::vector<std::string>& entries) {
  std::wstring block;
  for (const std::string& e : entries) {
    if (e.empty() || e.find('\0') != std::string::npos) continue;  // would end the block
    block += win::Widen(e);
    block += L'\0';
  }
  if (block.empty()) block += L'\0';  // an empty block still has two NULs
  block += L'\0';
  return block;
}

// The current directory for CreateProcessW, which takes no "\\?\" form.
std::wstring WorkDirectory(const std::string& dir) {
  std::wstring wide = win::Widen(dir);
  if (wide.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + wide.substr(8);
  if (wide.rfind(L"\\\\?\\", 0) == 0) return wide.substr(4);
  return wide;
}

HANDLE OpenNullDevice(bool forWrite) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return ::CreateFileW(L"NUL", forWrite ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
}

// Inheritable copies of the child's three standard handles, closed with it.
struct TStdHandles {
  HANDLE H[3] = {nullptr, nullptr, nullptr};
  ~TStdHandles() {
    for (HANDLE h : H) {
      if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
  }
};

void PrepareStdHandles(const TLaunchOptions& options, TStdHandles& out) {
  const TNativeHandle given[3] = {options.StdIn, options.StdOut, options.StdErr};
  const DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  HANDLE self = ::GetCurrentProcess();
  for (int i = 0; i < 3; ++i) {
    HANDLE source = given[i] != kNoHandle ? reinterpret_cast<HANDLE>(given[i])
                    : options.NewSession  ? nullptr
                                          : ::GetStdHandle(ids[i]);
    if (source == nullptr || source == INVALID_HANDLE_VALUE ||
        !::DuplicateHandle(self, source, self, &out.H[i], 0, TRUE, DUPLICATE_SAME_ACCESS)) {
      out.H[i] = OpenNullDevice(i != 0);
    }
    if (out.H[i] == INVALID_HANDLE_VALUE) throw win::LastError("Cannot open NUL");
  }
}

// The start-up record that names the three handles as the only ones the
// child inherits.
struct TStartupRecord {
  STARTUPINFOEXW Info{};
  std::vector<char> AttrBuffer;
  HANDLE List[3];
  bool HaveList = false;

  explicit TStartupRecord(const TStdHandles& handles) {
    Info.StartupInfo.cb = sizeof Info;
    Info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    Info.StartupInfo.hStdInput = handles.H[0];
    Info.StartupInfo.hStdOutput = handles.H[1];
    Info.StartupInfo.hStdError = handles.H[2];
    for (int i = 0; i < 3; ++i) List[i] = handles.H[i];
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    AttrBuffer.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(AttrBuffer.data());
    if (size == 0 || !::InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    Info.lpAttributeList = list;
    HaveList = ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, List,
                                           sizeof List, nullptr, nullptr) != FALSE;
    if (!HaveList) {
      ::DeleteProcThreadAttributeList(list);
      Info.lpAttributeList = nullptr;
    }
  }
  ~TStartupRecord() {
    if (Info.lpAttributeList != nullptr) ::DeleteProcThreadAttributeList(Info.lpAttributeList);
  }
};

// A job for a child in a group of its own: stopping the group ends
// everything the child started as well.
HANDLE JoinNewJob(HANDLE process) {
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  if (!::AssignProcessToJobObject(job, process)) {
    ::CloseHandle(job);
    return nullptr;
  }
  return job;
}

HANDLE H(const TUniqueHandle& handle) {
  return reinterpret_cast<HANDLE>(handle.Get());
}

// Owns `h`; a null handle (a failed open) is no handle.
TUniqueHandle Own(HANDLE h) {
  return TUniqueHandle(h == nullptr ? kNoHandle : reinterpret_cast<TNativeHandle>(h));
}

TUniqueHandle DuplicateOf(const TUniqueHandle& handle) {
  HANDLE copy = nullptr;
  if (!handle.Valid()) return {};
  HANDLE self = ::GetCurrentProcess();
  if (!::DuplicateHandle(self, H(handle), self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) return {};
  return Own(copy);
}

}  // namespace

// The process handle (and the job of a child started in a group of its own)
// stays open until a wait collects the child, so its id cannot be reused
// meanwhile.
struct TProcessAccess {
  static TProcess Make(int64_t pid, bool child, TUniqueHandle handle, TUniqueHandle job) {
    TProcess process;
    process.pid_ = pid;
    process.child_ = child;
    process.handle_ = std::move(handle);
    process.job_ = std::move(job);
    return process;
  }
  static bool IsChild(const TProcess& process) { return process.child_; }
  static HANDLE Handle(const TProcess& process) {
    return process.collected_ ? nullptr : H(process.handle_);
  }
  static HANDLE Job(const TProcess& process) {
    return process.collected_ || !process.job_.Valid() ? nullptr : H(process.job_);
  }
  static void MarkCollected(TProcess& process) {
    process.collected_ = true;
    process.handle_.Reset();
    process.job_.Reset();
  }
};

namespace {

TUniqueHandle OpenById(int64_t pid) {
  if (pid <= 0 || pid > 0xFFFFFFFFll) return {};
  const DWORD id = static_cast<DWORD>(pid);
  HANDLE h = ::OpenProcess(PROCESS_TERMINATE | kWaitAccess, FALSE, id);
  // One that may not be ended can still be watched.
  if (h == nullptr) h = ::OpenProcess(kWaitAccess, FALSE, id);
  return Own(h);
}

}  // namespace

TProcess TProcess::FromId(int64_t pid) {
  return TProcessAccess::Make(pid, false, OpenById(pid), {});
}

TProcess TProcess::AdoptChild(int64_t pid) {
  return TProcessAccess::Make(pid, true, OpenById(pid), {});
}

TProcess TProcess::Duplicate() const {
  TProcess copy = TProcessAccess::Make(pid_, false, DuplicateOf(handle_), DuplicateOf(job_));
  copy.collected_ = collected_;
  return copy;
}

TProcess LaunchProcess(const TLaunchOptions& options) {
  if (options.Program.empty()) {
    throw win::WinError("Cannot start an unnamed program", ERROR_FILE_NOT_FOUND);
  }
  std::wstring program = ResolveProgram(options);
  std::vector<std::string> args = options.Args;
  if (args.empty()) args.push_back(options.Program);
  std::wstring command_line = win::Widen(QuoteWindowsCommandLine(args));
  std::wstring env = BuildEnvironmentBlock(options.Env ? *options.Env : EnvironmentList());
  std::wstring work_dir = WorkDirectory(options.WorkDir);

  DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
  if (options.NewSession) {
    flags |= CREATE_NEW_PROCESS_GROUP | CREATE_NEW_CONSOLE;
  } else if (options.OwnGroup) {
    flags |= CREATE_NEW_PROCESS_GROUP;
  }
  PROCESS_INFORMATION pi{};
  {
    std::lock_guard<std::mutex> guard(gLaunchLock);
    TStdHandles handles;
    PrepareStdHandles(options, handles);
    TStartupRecord startup(handles);
    if (startup.HaveList) flags |= EXTENDED_STARTUPINFO_PRESENT;
    // Wine fails a start now and then with ERROR_INTERNAL_ERROR while many
    // programs start at once, and the same start made again succeeds; no
    // process exists after such a failure.
    DWORD error = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                           env.data(), work_dir.empty() ? nullptr : work_dir.c_str(),
                           &startup.Info.StartupInfo, &pi)) {
        error = 0;
        break;
      }
      error = ::GetLastError();
      if (error != ERROR_INTERNAL_ERROR) break;
      ::Sleep(20u << attempt);
    }
    if (error != 0) throw win::WinError("Cannot start " + options.Program, error);
  }
  TUniqueHandle process = Own(pi.hProcess);
  TUniqueHandle job;
  if (options.NewSession || options.OwnGroup) job = Own(JoinNewJob(pi.hProcess));
  ::ResumeThread(pi.hThread);
  ::CloseHandle(pi.hThread);
  return TProcessAccess::Make(pi.dwProcessId, true, std::move(process), std::move(job));
}

namespace {

// Waits up to `timeoutMs` (INFINITE: for good) for the process; its exit
// code once it has ended, nullopt while it runs, -1 when it cannot be
// waited for.
std::optional<int64_t> WaitFor(const TProcess& process, DWORD timeoutMs) {
  HANDLE h = process.Valid() ? TProcessAccess::Handle(process) : nullptr;
  if (h == nullptr) return -1;
  DWORD r = ::WaitForSingleObject(h, timeoutMs);
  DWORD code = 0;
  if (r == WAIT_OBJECT_0) return ::GetExitCodeProcess(h, &code) ? static_cast<int64_t>(code) : -1;
  if (r == WAIT_TIMEOUT) return std::nullopt;
  return -1;
}

// Like WaitFor, and the child is collected once it has ended. A process
// this server did not start cannot be collected: -1.
std::optional<int64_t> Collect(TProcess& process, DWORD timeoutMs) {
  if (!TProcessAccess::IsChild(process) || TProcessAccess::Handle(process) == nullptr) return -1;
  std::optional<int64_t> status = WaitFor(process, timeoutMs);
  if (status) TProcessAccess::MarkCollected(process);
  return status;
}

// Ends the process (or its whole job) with the exit code a POSIX shell
// reports for the signal: 128 + its number.
bool EndProcess(const TProcess& process, int signal, bool group) {
  if (!process.Valid()) return false;
  const UINT code = 128u + static_cast<UINT>(signal);
  if (group) {
    HANDLE job = TProcessAccess::Job(process);
    if (job != nullptr && ::TerminateJobObject(job, code)) return true;
  }
  HANDLE h = TProcessAccess::Handle(process);
  if (h == nullptr) return false;
  BOOL ok = ::TerminateProcess(h, code);
  if (!ok && ::WaitForSingleObject(h, 0) == WAIT_OBJECT_0) ok = TRUE;  // ended already
  return ok != FALSE;
}

bool EndsProcess(int signal) {
  return signal == 1 || signal == 2 || signal == 3 || signal == 9 || signal == 15;
}

}  // namespace

// The POSIX numbers, so that clients name signals alike on every host.
const std::vector<os::TSignalName>& os::SignalTable() {
  static const std::vector<TSignalName> table = {
      {"HUP", 1},   {"INT", 2},   {"QUIT", 3},  {"KILL", 9},  {"USR1", 10},
      {"USR2", 12}, {"TERM", 15}, {"CONT", 18}, {"STOP", 19}, {"TSTP", 20},
  };
  return table;
}

int os::SignalLimit() {
  return 65;
}

int64_t WaitProcess(TProcess& process) {
  return Collect(process, INFINITE).value_or(-1);
}

std::optional<int64_t> TryWaitProcess(TProcess& process) {
  return Collect(process, 0);
}

void KillProcess(const TProcess& process) {
  EndProcess(process, 9, false);
}

bool TerminateProcess(const TProcess& process) {
  return EndProcess(process, 15, false);
}

void DetachProcess(TProcess&& process, std::function<void()> onExit) {
  if (process.Valid()) ReapInBackground(std::move(process), std::move(onExit));
}

bool WaitExited(const TProcess& process) {
  return process.Valid() && WaitFor(process, INFINITE).has_value();
}

bool HasExited(const TProcess& process) {
  return WaitFor(process, 0).has_value();
}

std::optional<int64_t> PeekExitStatus(const TProcess& process) {
  return WaitFor(process, 0);
}

void SignalProcess(const TProcess& process, int signal, bool group) {
  const std::string context =
      "Cannot send signal " + SignalName(signal) + " to process " + std::to_string(process.Pid());
  if (!process.Valid()) throw win::WinError(context, ERROR_INVALID_PARAMETER);
  // A console program has no handler for these: each of them ends it.
  if (!EndsProcess(signal)) throw win::WinError(context, ERROR_NOT_SUPPORTED);
  if (!EndProcess(process, signal, group)) throw win::LastError(context);
}

namespace {

// Whether `pid` descends from `ancestor`, by the parent ids of a snapshot of
// the running processes (a child of a process that is gone is no one's).
bool DescendsFrom(DWORD pid, DWORD ancestor) {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  std::map<DWORD, DWORD> parents;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry)) {
    parents[entry.th32ProcessID] = entry.th32ParentProcessID;
  }
  ::CloseHandle(snapshot);
  // Ids are reused, so a parent id may name a younger process: the walk is
  // bounded rather than trusted to end.
  for (int depth = 0; depth < 64; ++depth) {
    auto it = parents.find(pid);
    if (it == parents.end() || it->second == 0 || it->second == pid) return false;
    pid = it->second;
    if (pid == ancestor) return true;
  }
  return false;
}

}  // namespace

bool BelongsToGroupOf(int64_t pid, const TProcess& leader) {
  if (pid <= 0 || !leader.Valid() || leader.Collected()) return false;
  if (pid == leader.Pid()) return true;
  if (pid <= 0xFFFFFFFF &&
      DescendsFrom(static_cast<DWORD>(pid), static_cast<DWORD>(leader.Pid()))) {
    return true;
  }
  // The job holds everything the leader started (a process a debugger
  // attached to is not in it: such a debuggee is not recognised here).
  HANDLE job = TProcessAccess::Job(leader);
  if (job == nullptr || pid > 0xFFFFFFFF) return false;
  TUniqueHandle process =
      Own(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  BOOL inJob = FALSE;
  if (process.Valid() && !::IsProcessInJob(H(process), job, &inJob)) inJob = FALSE;
  return inJob != FALSE;
}

int InterruptSignal() {
  return 2;
}

int KillSignal() {
  return 9;
}

int64_t CurrentProcessId() {
  return ::GetCurrentProcessId();
}

}  // namespace korvid::platform
