#include "platform/Fifo.h"

#include <windows.h>

#include <map>
#include <mutex>

#include "platform/windows/WinError.h"
#include "platform/windows/WinText.h"

namespace korvid::platform {

namespace {

// A named pipe exists only while its creator holds it: CreateFifo keeps the
// one it made here until OpenFifoForRead takes it.
std::mutex gLock;
std::map<std::string, HANDLE> gCreated;

HANDLE NewInboundPipe(const std::string& path, DWORD extraFlags) {
  std::wstring name = win::Widen(path);
  // Non-blocking: reads and the wait for a writer return at once, as a FIFO
  // opened with O_NONBLOCK does.
  HANDLE h =
      ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | extraFlags,
                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_NOWAIT, 1, 0, 4096, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return h;
  ::ConnectNamedPipe(h, nullptr);  // listening from now on; never blocks here
  return h;
}

}  // namespace

std::string FifoPath(const std::string& name) {
  return "\\\\.\\pipe\\" + name;
}

void CreateFifo(const std::string& path) {
  HANDLE h = NewInboundPipe(path, FILE_FLAG_FIRST_PIPE_INSTANCE);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    // Refused as the first instance: a pipe of that name exists already.
    const bool exists = code == ERROR_ACCESS_DENIED || code == ERROR_PIPE_BUSY;
    throw win::WinError("Cannot create FIFO " + path, exists ? ERROR_ALREADY_EXISTS : code);
  }
  std::lock_guard<std::mutex> guard(gLock);
  auto it = gCreated.find(path);
  if (it != gCreated.end()) ::CloseHandle(it->second);
  gCreated[path] = h;
}

TNativeHandle OpenFifoForRead(const std::string& path) {
  {
    std::lock_guard<std::mutex> guard(gLock);
    auto it = gCreated.find(path);
    if (it != gCreated.end()) {
      HANDLE h = it->second;
      gCreated.erase(it);
      return reinterpret_cast<TNativeHandle>(h);
    }
  }
  HANDLE h = NewInboundPipe(path, 0);
  if (h == INVALID_HANDLE_VALUE) throw win::LastError("Cannot open FIFO " + path);
  return reinterpret_cast<TNativeHandle>(h);
}

}  // namespace korvid::platform
