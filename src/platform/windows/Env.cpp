#include "platform/Env.h"

#include <windows.h>

#include <cstdlib>
#include <mutex>

#include "platform/windows/WinText.h"

namespace korvid::platform {

namespace {

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Variable names compare without regard to case, as the system compares them.
bool SameName(const std::string& entry, const std::string& name) {
  if (entry.size() <= name.size() || entry[name.size()] != '=') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (Lower(entry[i]) != Lower(name[i])) return false;
  }
  return true;
}

// The environment as "NAME=value" texts in their order, under one lock. The
// hidden per-drive entries ("=C:=C:\dir") are no variables and stay out.
struct TEnvTable {
  std::mutex Lock;
  std::vector<std::string> Entries;

  TEnvTable() {
    wchar_t* block = ::GetEnvironmentStringsW();
    if (block == nullptr) return;
    for (const wchar_t* e = block; *e != L'\0'; e += wcslen(e) + 1) {
      if (*e != L'=') Entries.push_back(win::Narrow(e));
    }
    ::FreeEnvironmentStringsW(block);
  }

  // Index of the entry for `name`, or -1.
  long Find(const std::string& name) const {
    for (size_t i = 0; i < Entries.size(); ++i) {
      if (SameName(Entries[i], name)) return static_cast<long>(i);
    }
    return -1;
  }
};

TEnvTable& Table() {
  static TEnvTable table;
  return table;
}

// The C library keeps a copy of the environment of its own (getenv reads
// it): every change goes there too, before the system's, since the C
// library passes its changes on to the system as well. It cannot hold an
// empty value: such a variable is absent there.
void MirrorToCLibrary(const std::string& name, const std::string& value) {
  std::wstring entry = win::Widen(name + "=" + value);
  _wputenv(entry.c_str());
}

// What one entry takes of the room for a new program's environment.
size_t EntryCost(const std::string& entry) {
  return entry.size() + 1 + sizeof(char*);
}

bool ValidName(const std::string& name) {
  return !name.empty() && name.find('=') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Sets the variable with the table lock held. With `limits`, a change after
// which a program could no longer be started is refused.
ESetEnv SetLocked(TEnvTable& t, const std::string& name, const std::string& value,
                  const TEnvironmentLimits* limits) {
  std::string entry = name + "=" + value;
  long i = t.Find(name);
  if (limits != nullptr) {
    size_t total = EnvironmentBytes(t.Entries) + EntryCost(entry);
    if (i >= 0) total -= EntryCost(t.Entries[i]);
    if (entry.size() + 1 > limits->EntryBytes || total > limits->TotalBytes) {
      return ESetEnv::TooLarge;
    }
  }
  MirrorToCLibrary(name, value);
  if (!::SetEnvironmentVariableW(win::Widen(name).c_str(), win::Widen(value).c_str())) {
    return ESetEnv::Refused;
  }
  if (i < 0) {
    t.Entries.push_back(std::move(entry));
  } else {
    t.Entries[i] = std::move(entry);
  }
  return ESetEnv::Done;
}

}  // namespace

std::optional<std::string> GetEnvVar(const std::string& name) {
  if (!ValidName(name)) return std::nullopt;
  TEnvTable& t = Table();
  std::lock_guard<std::mutex> guard(t.Lock);
  long i = t.Find(name);
  if (i < 0) return std::nullopt;
  return t.Entries[i].substr(name.size() + 1);
}

bool SetEnvVar(const std::string& name, const std::string& value) {
  if (!ValidName(name) || value.find('\0') != std::string::npos) return false;
  TEnvTable& t = Table();
  std::lock_guard<std::mutex> guard(t.Lock);
  return SetLocked(t, name, value, nullptr) == ESetEnv::Done;
}

ESetEnv SetEnvVarWithinLimits(const std::string& name, const std::string& value) {
  if (!ValidName(name) || value.find('\0') != std::string::npos) return ESetEnv::Refused;
  const TEnvironmentLimits limits = ProgramEnvironmentLimits();
  TEnvTable& t = Table();
  std::lock_guard<std::mutex> guard(t.Lock);
  return SetLocked(t, name, value, &limits);
}

TEnvironmentLimits ProgramEnvironmentLimits() {
  // A value holds at most 32767 UTF-16 units, at most three UTF-8 bytes
  // each; the block itself has no fixed bound, so one is set that every
  // program start copes with.
  TEnvironmentLimits limits;
  limits.EntryBytes = 131072;
  limits.TotalBytes = 1048576;
  return limits;
}

size_t EnvironmentBytes(const std::vector<std::string>& entries) {
  size_t total = 0;
  for (const std::string& e : entries) total += EntryCost(e);
  return total;
}

bool UnsetEnvVar(const std::string& name) {
  if (!ValidName(name)) return false;
  TEnvTable& t = Table();
  std::lock_guard<std::mutex> guard(t.Lock);
  MirrorToCLibrary(name, "");
  ::SetEnvironmentVariableW(win::Widen(name).c_str(), nullptr);
  long i = t.Find(name);
  if (i >= 0) t.Entries.erase(t.Entries.begin() + i);
  return true;
}

std::vector<std::string> EnvironmentList() {
  TEnvTable& t = Table();
  std::lock_guard<std::mutex> guard(t.Lock);
  return t.Entries;
}

std::string TempDirectory() {
  // TMP, then TEMP, then the user's profile directory, as the system picks.
  wchar_t buf[MAX_PATH + 2] = {};
  DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
  if (n == 0 || n > MAX_PATH + 1) return "C:\\Windows\\Temp";
  std::wstring dir(buf, n);
  while (dir.size() > 3 && dir.back() == L'\\') dir.pop_back();
  return win::Narrow(dir);
}

}  // namespace korvid::platform
