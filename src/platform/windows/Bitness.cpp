#include "platform/Bitness.h"

#include <windows.h>

namespace korvid::platform {

// IsWow64Process is looked up by name in the loaded kernel32.dll: systems
// without it (and any failing call) count as no WOW64.
bool IsWow64() noexcept {
  using TIsWow64Process = BOOL(WINAPI*)(HANDLE, PBOOL);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return false;
  FARPROC found = GetProcAddress(kernel, "IsWow64Process");
  if (found == nullptr) return false;
  auto isWow64Process = reinterpret_cast<TIsWow64Process>(reinterpret_cast<void*>(found));
  BOOL wow64 = FALSE;
  if (!isWow64Process(GetCurrentProcess(), &wow64)) return false;
  return wow64 != FALSE;
}

}  // namespace korvid::platform
