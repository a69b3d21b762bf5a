// The children this process started, by process id: their process handles
// (and the job object of those started in a group of their own) stay open
// until a wait collects the child, so the id cannot be reused meanwhile.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace korvid::platform::win {

struct TChildHandles {
  HANDLE Process = nullptr;
  HANDLE Job = nullptr;  // null when the child has no group of its own
};

// Records a started child; the table owns both handles from now on.
void AddChild(int64_t pid, TChildHandles handles);
// A handle of the child to wait on, owned by the caller (a duplicate of the
// table's handle, or a new one for a process this server did not start);
// null when there is none. `access` applies to the latter only.
HANDLE OpenChild(int64_t pid, DWORD access);
// The job of the child (a duplicate owned by the caller); null when none.
HANDLE OpenChildJob(int64_t pid);
// True when the table holds the child.
bool IsOwnChild(int64_t pid);
// Closes and forgets the child's handles (it has been collected).
void RemoveChild(int64_t pid);

// The environment block for CREATE_UNICODE_ENVIRONMENT: each entry and a
// NUL, then one more NUL.
std::wstring BuildEnvironmentBlock(const std::vector<std::string>& entries);

}  // namespace korvid::platform::win
