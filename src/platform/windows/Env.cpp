#include "platform/Env.h"

#include <windows.h>

#include <cstdlib>

#include "platform/OsPrimitives.h"
#include "platform/windows/WinText.h"

namespace korvid::platform {

// The hidden per-drive entries ("=C:=C:\dir") are no variables and stay out.
std::vector<std::string> os::ReadProcessEnvironment() {
  std::vector<std::string> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  for (const wchar_t* e = block; *e != L'\0'; e += wcslen(e) + 1) {
    if (*e != L'=') entries.push_back(win::Narrow(e));
  }
  ::FreeEnvironmentStringsW(block);
  return entries;
}

// Variable names compare without regard to case, as the system compares them.
bool os::EnvNamesIgnoreCase() {
  return true;
}

namespace {

// The C library keeps a copy of the environment of its own (getenv reads
// it): every change goes there too, before the system's, since the C
// library passes its changes on to the system as well. It cannot hold an
// empty value: such a variable is absent there.
void MirrorToCLibrary(const std::string& name, const std::string& value) {
  std::wstring entry = win::Widen(name + "=" + value);
  _wputenv(entry.c_str());
}

}  // namespace

bool os::SetProcessEnvVar(const std::string& name, const std::string& value) {
  MirrorToCLibrary(name, value);
  return ::SetEnvironmentVariableW(win::Widen(name).c_str(), win::Widen(value).c_str()) != FALSE;
}

void os::UnsetProcessEnvVar(const std::string& name) {
  MirrorToCLibrary(name, "");
  ::SetEnvironmentVariableW(win::Widen(name).c_str(), nullptr);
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

std::string TempDirectory() {
  // TMP, then TEMP, then the user's profile directory, as the system picks.
  wchar_t buf[MAX_PATH + 2] = {};
  DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
  if (n == 0 || n > MAX_PATH + 1) return "C:\\Windows\\Temp";
  std::wstring dir(buf, n);
  while (dir.size() > 3 && dir.back() == L'\\') dir.pop_back();
  return win::Narrow(dir);
}

// The roaming application data directory, as the system sets APPDATA for
// every user; below the profile directory when that is all there is.
std::string UserConfigDirectory() {
  if (std::optional<std::string> appData = GetEnvVar("APPDATA"); appData && !appData->empty()) {
    return *appData;
  }
  if (std::optional<std::string> profile = GetEnvVar("USERPROFILE"); profile && !profile->empty()) {
    return *profile + "\\AppData\\Roaming";
  }
  return "";
}

}  // namespace korvid::platform
