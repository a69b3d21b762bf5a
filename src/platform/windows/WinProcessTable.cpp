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
    handles = it->second;
    t.Children.erase(it);
  }
  Close(handles.Process);
  Close(handles.Job);
}

namespace {

bool NeedsQuotes(const std::wstring& arg) {
  return arg.empty() || arg.find_first_of(L" \t\n\v\"") != std::wstring::npos;
}

void AppendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!NeedsQuotes(arg)) {
    line += arg;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a double quote are doubled, and the quote escaped;
    // anywhere else they stand for themselves.
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');  // before the closing quote
  line += L'"';
}

}  // namespace

std::wstring BuildWideCommandLine(const std::vector<std::string>& args) {
  std::wstring line;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line += L' ';
    AppendQuoted(line, Widen(args[i]));
  }
  return line;
}

std::wstring BuildEnvironmentBlock(const std::vector<std::string>& entries) {
  std::wstring block;
  for (const std::string& e : entries) {
    if (e.empty() || e.find('\0') != std::string::npos) continue;  // would end the block
    block += Widen(e);
    block += L'\0';
  }
  if (block.empty()) block += L'\0';  // an empty block still has two NULs
  block += L'\0';
  return block;
}

}  // namespace korvid::platform::win
