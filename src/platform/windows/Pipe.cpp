#include "platform/Pipe.h"

#include <windows.h>

#include <winternl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/windows/WinError.h"
#include "platform/windows/WinText.h"

namespace korvid::platform {

namespace {

// Room the pipe holds: a reader that waits with a buffer of its own still
// leaves room for a writer.
constexpr DWORD kPipeSize = 65536;
// The most WriteHandleSome writes at once.
constexpr int64_t kSomeLimit = 4096;

HANDLE H(TNativeHandle handle) {
  return reinterpret_cast<HANDLE>(handle);
}

// What a handle can tell about its readability without blocking: 1 readable
// (data, end of file, or a signalled object), 0 not yet.
int ReadableNow(TNativeHandle handle) {
  HANDLE h = H(handle);
  switch (::GetFileType(h)) {
    case FILE_TYPE_PIPE: {
      DWORD avail = 0;
      if (!::PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr)) {
        // A pipe that no writer has connected to yet is not readable; one
        // whose writer has gone is (at its end).
        // (Wine reports the listening one as a bad pipe.)
        const DWORD e = ::GetLastError();
        return e == ERROR_PIPE_LISTENING || e == ERROR_BAD_PIPE ? 0 : 1;
      }
      return avail > 0 ? 1 : 0;
    }
    case FILE_TYPE_DISK:
      return 1;
    default:  // consoles, events
      return ::WaitForSingleObject(h, 0) == WAIT_OBJECT_0 ? 1 : 0;
  }
}

// Anonymous pipes cannot be waited on: polls, first often, then every few
// milliseconds, until `ready` holds or `timeoutMs` has passed.
template <typename F>
bool PollUntil(int timeoutMs, F ready) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  int pause = 0;
  for (;;) {
    if (ready()) return true;
    if (Clock::now() >= end) return false;
    if (pause == 0) {
      std::this_thread::yield();
    } else {
      ::Sleep(static_cast<DWORD>(pause));
    }
    pause = std::min(pause + 1, 5);
  }
}

// Free room in a pipe's buffer as its write end sees it; -1 when the system
// cannot tell.
int64_t WriteQuota(HANDLE h) {
  struct TPipeLocalInformation {
    ULONG NamedPipeType, NamedPipeConfiguration, MaximumInstances, CurrentInstances;
    ULONG InboundQuota, ReadDataAvailable, OutboundQuota, WriteQuotaAvailable;
    ULONG NamedPipeState, NamedPipeEnd;
  };
  using TQuery = LONG(NTAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, int);
  static const TQuery query = reinterpret_cast<TQuery>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
  if (query == nullptr) return -1;
  constexpr int kFilePipeLocalInformation = 24;
  IO_STATUS_BLOCK io{};
  TPipeLocalInformation info{};
  if (query(h, &io, &info, sizeof info, kFilePipeLocalInformation) < 0) return -1;
  if (info.NamedPipeState != 3) return 1;  // not connected: a write fails at once
  return info.WriteQuotaAvailable;
}

EOSError WriteError(DWORD code) {
  return win::WinError("Cannot write pipe", code);
}

}  // namespace

TPipeEnds CreatePipe() {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  // Not inheritable: a child gets a pipe end only as a standard handle.
  if (!::CreatePipe(&read, &write, nullptr, kPipeSize)) throw win::LastError("Cannot create pipe");
  TPipeEnds ends;
  ends.Read.Reset(reinterpret_cast<TNativeHandle>(read));
  ends.Write.Reset(reinterpret_cast<TNativeHandle>(write));
  return ends;
}

void CloseHandle(TNativeHandle& handle) {
  if (handle != kNoHandle && handle != 0) ::CloseHandle(H(handle));
  handle = kNoHandle;
}

int64_t BytesAvailable(TNativeHandle handle) {
  if (handle == kNoHandle) return -1;
  DWORD avail = 0;
  if (!::PeekNamedPipe(H(handle), nullptr, 0, nullptr, &avail, nullptr)) {
    return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  }
  return avail;
}

bool WaitReadable(TNativeHandle handle, int timeoutMs) {
  if (handle == kNoHandle) return false;
  return PollUntil(timeoutMs, [handle] { return ReadableNow(handle) != 0; });
}

bool WaitAnyReadable(const std::vector<TNativeHandle>& handles, int timeoutMs) {
  return PollUntil(timeoutMs, [&handles] {
    for (TNativeHandle h : handles) {
      if (h != kNoHandle && ReadableNow(h) != 0) return true;
    }
    return false;
  });
}

bool WaitAnyReadableFor(const std::vector<TNativeHandle>& handles,
                        std::chrono::microseconds timeout) {
  // Pipes here are looked at, not waited on: whole milliseconds.
  const int64_t ms = (std::max<int64_t>(timeout.count(), 0) + 999) / 1000;
  return WaitAnyReadable(handles, static_cast<int>(std::min<int64_t>(ms, INT32_MAX)));
}

int64_t ReadHandle(TNativeHandle handle, void* buf, int64_t count) {
  DWORD want = static_cast<DWORD>(std::min<int64_t>(count, 1 << 30));
  DWORD got = 0;
  if (::ReadFile(H(handle), buf, want, &got, nullptr)) return got;
  DWORD e = ::GetLastError();
  if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) return 0;  // the writer has gone
  throw win::WinError("Cannot read pipe", e);
}

void WriteHandle(TNativeHandle handle, const void* buf, int64_t count) {
  const char* p = static_cast<const char*>(buf);
  while (count > 0) {
    DWORD want = static_cast<DWORD>(std::min<int64_t>(count, 1 << 30));
    DWORD done = 0;
    if (!::WriteFile(H(handle), p, want, &done, nullptr)) throw WriteError(::GetLastError());
    p += done;
    count -= done;
  }
}

bool WaitWritable(TNativeHandle handle, int timeoutMs) {
  // Where the system does not report the room (it then says 0), this waits
  // the whole time and WriteHandleSome finds out.
  if (handle == kNoHandle) return false;
  return PollUntil(timeoutMs, [handle] { return WriteQuota(H(handle)) != 0; });
}

int64_t WriteHandleSome(TNativeHandle handle, const void* buf, int64_t count) {
  if (count <= 0) return 0;
  // A pipe end switched to non-blocking for this one write takes what fits
  // and returns at once.
  HANDLE h = H(handle);
  DWORD mode = PIPE_NOWAIT;
  const bool nonBlocking = ::SetNamedPipeHandleState(h, &mode, nullptr, nullptr) != FALSE;
  int64_t n = std::min(count, kSomeLimit);
  if (!nonBlocking) {
    int64_t room = WriteQuota(h);
    if (room == 0) return 0;
    n = std::min(n, room < 0 ? int64_t{512} : room);
  }
  DWORD done = 0;
  const BOOL ok = ::WriteFile(h, buf, static_cast<DWORD>(n), &done, nullptr);
  const DWORD error = ::GetLastError();
  if (nonBlocking) {
    mode = PIPE_WAIT;
    ::SetNamedPipeHandleState(h, &mode, nullptr, nullptr);
  }
  if (!ok) throw WriteError(error);
  return done;
}

TNativeHandle OpenFifoForWrite(const std::string& path, KOSErrorKind* why) {
  std::wstring name = win::Widen(path);
  HANDLE h = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) return reinterpret_cast<TNativeHandle>(h);
  DWORD e = ::GetLastError();
  // Wait for a free instance as long as the pipe's creator set (at once
  // when there is no such pipe), then let the caller try again.
  ::WaitNamedPipeW(name.c_str(), NMPWAIT_USE_DEFAULT_WAIT);
  if (why != nullptr) *why = win::KindOfError(e);
  return kNoHandle;
}

}  // namespace korvid::platform
