#include "helpers/self/ChildSelf.h"

#include <windows.h>
// After windows.h:
#include <shellapi.h>
#include <tlhelp32.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cwchar>

namespace korvid::test::self {

namespace {

std::string Utf8(const wchar_t* text, int size = -1) {
  int n = ::WideCharToMultiByte(CP_UTF8, 0, text, size, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, text, size, out.data(), n, nullptr, nullptr);
  if (size < 0 && !out.empty()) out.pop_back();  // the terminator
  return out;
}

// What a handle leads to, in the words of the report; "" for anything else
// (events, keys, ...).
std::string Target(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return "";
  DWORD mode = 0;
  switch (::GetFileType(h)) {
    case FILE_TYPE_PIPE:
      return "pipe:" + std::to_string(reinterpret_cast<uintptr_t>(h));
    case FILE_TYPE_CHAR:
      return ::GetConsoleMode(h, &mode) ? "console" : "NUL";
    case FILE_TYPE_DISK:
      return "file";
    default:
      return "";
  }
}

DWORD ParentId() {
  DWORD self = ::GetCurrentProcessId(), parent = 0;
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL ok = ::Process32FirstW(snap, &entry); ok; ok = ::Process32NextW(snap, &entry)) {
    if (entry.th32ProcessID == self) parent = entry.th32ParentProcessID;
  }
  ::CloseHandle(snap);
  return parent;
}

}  // namespace

void ExactStreams() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

std::vector<std::string> Arguments(int, char**) {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  std::vector<std::string> out;
  for (int i = 0; argv != nullptr && i < argc; ++i) out.push_back(Utf8(argv[i]));
  if (argv != nullptr) ::LocalFree(argv);
  return out;
}

// Wine puts these into every program's environment, whatever its parent
// gave it.
static bool AddedByWine(const std::string& entry) {
  return entry.rfind("WINE", 0) == 0 || entry.rfind("SystemDrive=", 0) == 0 ||
         entry.rfind("SystemRoot=", 0) == 0;
}

std::vector<std::string> Environment() {
  std::vector<std::string> out;
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* e = block; e != nullptr && *e != L'\0'; e += std::wcslen(e) + 1) {
    if (!AddedByWine(Utf8(e))) out.push_back(Utf8(e));
  }
  if (block != nullptr) ::FreeEnvironmentStringsW(block);
  return out;
}

std::vector<std::string> OpenHandles() {
  std::vector<std::string> out;
  const HANDLE std_handles[3] = {::GetStdHandle(STD_INPUT_HANDLE),
                                 ::GetStdHandle(STD_OUTPUT_HANDLE),
                                 ::GetStdHandle(STD_ERROR_HANDLE)};
  for (int i = 0; i < 3; ++i) {
    std::string target = Target(std_handles[i]);
    if (!target.empty()) out.push_back(std::to_string(i) + ":" + target);
  }
  // Handle values are small multiples of 4: every pipe beyond the standard
  // ones shows up when they are tried in turn.
  for (uintptr_t v = 4; v < 65536; v += 4) {
    HANDLE h = reinterpret_cast<HANDLE>(v);
    DWORD flags = 0;
    if (h == std_handles[0] || h == std_handles[1] || h == std_handles[2]) continue;
    if (!::GetHandleInformation(h, &flags)) continue;
    if (::GetFileType(h) == FILE_TYPE_PIPE) out.push_back(std::to_string(v) + ":" + Target(h));
  }
  return out;
}

std::string SessionLeader() {
  // A program started in a group of its own gets a console of its own too:
  // it leads its session when it is the only process on its console. The
  // list holds the most recent process first, the one that has been there
  // longest last.
  DWORD ids[64] = {};
  const DWORD n = ::GetConsoleProcessList(ids, 64);
  if (n == 0 || n > 64) return "";
  return std::to_string(ids[n - 1]);
}

std::string CurrentDir() {
  wchar_t dir[32768] = {};
  DWORD n = ::GetCurrentDirectoryW(32768, dir);
  return Utf8(dir, static_cast<int>(n));
}

int64_t ProcessId() {
  return ::GetCurrentProcessId();
}

int64_t StartSleepingChild() {
  wchar_t self[32768] = {};
  ::GetModuleFileNameW(nullptr, self, 32768);
  std::wstring command = L"\"" + std::wstring(self) + L"\" --sleep=120000";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &pi)) {
    return 0;
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return pi.dwProcessId;
}

void EndBySignal(int signal) {
  // Stopping a process ends it with this status here.
  ::TerminateProcess(::GetCurrentProcess(), 128u + static_cast<UINT>(signal));
  ::ExitProcess(128u + static_cast<UINT>(signal));
}

int64_t ReadInput(char* buffer, size_t size) {
  DWORD n = 0;
  if (!::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, static_cast<DWORD>(size), &n,
                  nullptr)) {
    return 0;
  }
  return n;
}

bool ParentRuns() {
  static const HANDLE parent = [] {
    DWORD id = ParentId();
    return id == 0 ? nullptr : ::OpenProcess(SYNCHRONIZE, FALSE, id);
  }();
  return parent == nullptr || ::WaitForSingleObject(parent, 0) == WAIT_TIMEOUT;
}

void OnTerminateRequest(void (*)()) {}

}  // namespace korvid::test::self
