/*
 * Windows child-process checks: a process reads 'R' while running, otherwise 'Z', and 0 when it
 * cannot be opened; terminate requests go unseen.
 */
#include <windows.h>

#include "support/ChildProcess.h"

namespace korvid::test {

char ProcessState(int64_t id) {
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
  if (h == nullptr) return 0;
  const DWORD r = ::WaitForSingleObject(h, 0);
  ::CloseHandle(h);
  return r == WAIT_TIMEOUT ? 'R' : 'Z';
}

bool ChildSeesTerminateRequest() {
  return false;
}

}  // namespace korvid::test
