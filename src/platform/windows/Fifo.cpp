#include "platform/Fifo.h"

#include <windows.h>

#include <map>
#include <mutex>

#include "platform/windows/WinError.h"
#include "platform/windows/WinText.h"

// Windows has no FIFO in the file system: the reading side is the server end
// of a named pipe ("\\.\pipe\name"), which exists only while a handle to it is
// open. CreateFifo makes that end and keeps it until OpenFifoForRead hands it
// out.

namespace korvid::platform {

namespace {

std::mutex gMutex;
std::map<std::string, HANDLE> gMade;

// An inbound byte pipe of one instance; its first instance, so that a name
// already in use fails as a file that exists would. It accepts its writer
// before anyone waits for one.
HANDLE MakeReadEnd(const std::string& path) {
  HANDLE h = ::CreateNamedPipeW(
      win::Widen(path).c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 0, 65536, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = ::GetLastError();
    if (e == ERROR_ACCESS_DENIED || e == ERROR_PIPE_BUSY) {
      throw EOSError("Cannot create FIFO " + path, EOSErrorKind::Exists, win::SystemErrorText(e),
                     static_cast<int>(e));
    }
    throw win::WinError("Cannot create FIFO " + path, e);
  }
  return h;
}

}  // namespace

void CreateFifo(const std::string& path) {
  std::lock_guard<std::mutex> lock(gMutex);
  if (gMade.count(path) != 0) {
    throw win::WinError("Cannot create FIFO " + path, ERROR_ALREADY_EXISTS);
  }
  gMade[path] = MakeReadEnd(path);
}

TNativeHandle OpenFifoForRead(const std::string& path) {
  std::lock_guard<std::mutex> lock(gMutex);
  auto it = gMade.find(path);
  if (it == gMade.end()) {
    throw win::WinError("Cannot open FIFO " + path, ERROR_FILE_NOT_FOUND);
  }
  HANDLE h = it->second;
  gMade.erase(it);
  return reinterpret_cast<TNativeHandle>(h);
}

}  // namespace korvid::platform
