/*
 * Keeps one process-wide map from child process id to the process and job handles owned for that
 * child, guarded by one mutex. AddChild takes ownership of the handles. OpenChild and OpenChildJob
 * hand out duplicates that the caller must close. RemoveChild closes the handles once the child
 * has been collected. When an id is added again, the old pair is closed and replaced. OpenChild
 * falls back to opening any process by id when the table has no entry for it.
 */
#include "platform/windows/WinProcessTable.h"

#include <map>
#include <mutex>

#include "platform/windows/WinText.h"

namespace korvid::platform::win {

namespace {

struct TTable {
  std::mutex Lock;
  std::map<int64_t, TChildHandles> Children;
};

TTable& Table() {
  // Never destroyed: detached children may still be collected at exit.
  static TTable* table = new TTable;
  return *table;
}

// Gives a second handle with the same access in this process, or null when h is null or
// duplication fails, so the caller's handle stays valid after the table closes its own.
HANDLE Duplicate(HANDLE h) {
  HANDLE copy = nullptr;
  if (h == nullptr) return nullptr;
  HANDLE self = ::GetCurrentProcess();
  if (!::DuplicateHandle(self, h, self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) return nullptr;
  return copy;
}

void Close(HANDLE h) {
  if (h != nullptr) ::CloseHandle(h);
}

}  // namespace

void AddChild(int64_t pid, TChildHandles handles) {
  TTable& t = Table();
  std::lock_guard<std::mutex> guard(t.Lock);
  auto it = t.Children.find(pid);
  if (it != t.Children.end()) {
    // An id that was never collected has been reused: the old child is gone.
    Close(it->second.Process);
    Close(it->second.Job);
  }
  t.Children[pid] = handles;
}

HANDLE OpenChild(int64_t pid, DWORD access) {
  {
    TTable& t = Table();
    std::lock_guard<std::mutex> guard(t.Lock);
    auto it = t.Children.find(pid);
    if (it != t.Children.end()) return Duplicate(it->second.Process);
  }
  // Only ids that fit a DWORD reach OpenProcess; a zero, negative or wider id gives null without a
  // system call.
  if (pid <= 0 || pid > 0xFFFFFFFFll) return nullptr;
  return ::OpenProcess(access, FALSE, static_cast<DWORD>(pid));
}

HANDLE OpenChildJob(int64_t pid) {
  TTable& t = Table();
  std::lock_guard<std::mutex> guard(t.Lock);
  auto it = t.Children.find(pid);
  return it == t.Children.end() ? nullptr : Duplicate(it->second.Job);
}

bool IsOwnChild(int64_t pid) {
  TTable& t = Table();
  std::lock_guard<std::mutex> guard(t.Lock);
  return t.Children.count(pid) != 0;
}

void RemoveChild(int64_t pid) {
  TChildHandles handles;
  {
    TTable& t = Table();
    std::lock_guard<std::mutex> guard(t.Lock);
    auto it = t.Children.find(pid);
    if (it == t.Children.end()) return;
    // The handles are copied out and closed after the lock is released, so CloseHandle never runs
    // under the table's mutex.
    handles = it->second;
    t.Children.erase(it);
  }
  Close(handles.Process);
  Close(handles.Job);
}

std::wstring BuildEnvironmentBlock(const std::vector<std::string>& entries) {
  std::wstring block;
  for (const std::string& e : entries) {
    if (e.empty() || e.find('\0') != std::string::npos) continue;  // would end the block
    block += Widen(e);
    block += L'\0';
  }
  // For {"A=1", ""} the empty entry is skipped, giving A=1 NUL NUL; with no usable entry this line
  // supplies the first of the two NULs.
  if (block.empty()) block += L'\0';  // an empty block still has two NULs
  block += L'\0';
  return block;
}

}  // namespace korvid::platform::win
