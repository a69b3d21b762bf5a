#include "platform/OpenFile.h"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform/OsPrimitives.h"
#include "platform/windows/WinError.h"
#include "platform/windows/WinFiles.h"

namespace korvid::platform {

namespace {

HANDLE AsHandle(intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

std::string OpenContext(const std::string& path, const TOpenOptions& o) {
  return os::OpenFailureContext(path, o.Write, o.Creation != KCreation::OpenExisting);
}

DWORD Disposition(KCreation creation) {
  switch (creation) {
    case KCreation::CreateNew:
      return CREATE_NEW;
    case KCreation::OpenOrCreate:
      return OPEN_ALWAYS;
    case KCreation::OpenExisting:
      break;
  }
  return OPEN_EXISTING;
}

// The share mode is the file service's lock: a writer shares nothing, so it
// fails while anyone has the file open and keeps everyone out while it
// writes; a reader shares reading and writing, so readers meet freely and a
// writer is refused. Without locks every kind of sharing is allowed.
DWORD ShareMode(const TOpenOptions& o) {
  if (!o.SharingLocks) return FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  return o.Write ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
}

// A writer is emptied after the open, so a writer the share mode refused has
// changed nothing; devices and pipes have no end to set.
void TruncateOpened(HANDLE h, const std::string& context) {
  if (::GetFileType(h) != FILE_TYPE_DISK) return;
  LARGE_INTEGER zero{};
  if (!::SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) || !::SetEndOfFile(h)) {
    throw win::LastError(context);
  }
}

}  // namespace

void os::CloseFileHandle(intptr_t handle, bool /*locked: the share mode ends with the handle*/) {
  ::CloseHandle(AsHandle(handle));
}

TFile TFile::Open(const std::string& path, const TOpenOptions& options) {
  const std::string context = OpenContext(path, options);
  const DWORD access =
      options.Write ? GENERIC_WRITE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES : GENERIC_READ;
  // A new file without the owner's write bit is made read-only; the handle
  // that creates it may still write.
  const DWORD attributes =
      (options.NewFileMode & 0200) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
  const DWORD flags = options.Write ? 0 : FILE_FLAG_SEQUENTIAL_SCAN;
  HANDLE h = ::CreateFileW(win::WidePath(path).c_str(), access, ShareMode(options), nullptr,
                           Disposition(options.Creation), attributes | flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw win::FileError(context, ::GetLastError(), path);
  TFile file(reinterpret_cast<intptr_t>(h), path);
  if (options.Write && options.Truncate) TruncateOpened(h, context);
  return file;
}

TFile TFile::StandardOutput() {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE dup = nullptr;
  if (out == nullptr || out == INVALID_HANDLE_VALUE ||
      !::DuplicateHandle(::GetCurrentProcess(), out, ::GetCurrentProcess(), &dup, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    throw win::LastError("Cannot use standard output");
  }
  return TFile(reinterpret_cast<intptr_t>(dup), "standard output");
}

int64_t TFile::Read(void* buf, int64_t count) {
  const DWORD chunk = static_cast<DWORD>(std::min<int64_t>(count, 1 << 30));
  DWORD n = 0;
  if (::ReadFile(AsHandle(handle_), buf, chunk, &n, nullptr)) return n;
  const DWORD e = ::GetLastError();
  if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) return 0;  // the writer is gone
  throw win::WinError("Cannot read file " + path_, e);
}

void TFile::Write(const void* buf, int64_t count) {
  const char* p = static_cast<const char*>(buf);
  while (count > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<int64_t>(count, 1 << 30));
    DWORD n = 0;
    if (!::WriteFile(AsHandle(handle_), p, chunk, &n, nullptr)) {
      throw win::LastError("Cannot write file " + path_);
    }
    p += n;
    count -= n;
  }
}

// Windows keeps one permission bit per file: read-only, for a mode without
// the owner's write bit.
void TFile::SetMode(uint32_t mode) {
  const std::string context = "Cannot set the mode of " + path_;
  FILE_BASIC_INFO info{};
  if (!::GetFileInformationByHandleEx(AsHandle(handle_), FileBasicInfo, &info, sizeof info)) {
    throw win::LastError(context);
  }
  const DWORD before = info.FileAttributes;
  if ((mode & 0200) == 0) {
    info.FileAttributes |= FILE_ATTRIBUTE_READONLY;
  } else {
    info.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  }
  if (info.FileAttributes == before) return;
  if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  // Zero times leave the file's times as they are.
  info.CreationTime.QuadPart = info.LastAccessTime.QuadPart = 0;
  info.LastWriteTime.QuadPart = info.ChangeTime.QuadPart = 0;
  if (!::SetFileInformationByHandle(AsHandle(handle_), FileBasicInfo, &info, sizeof info)) {
    throw win::LastError(context);
  }
}

void TFile::Close() {
  if (handle_ == -1) return;
  HANDLE h = AsHandle(std::exchange(handle_, -1));
  if (!::CloseHandle(h)) throw win::LastError("Cannot write file " + path_);
}

// No execute bits on Windows: the modes only say whether the owner may write.
uint32_t DeployedFileMode(bool program) {
  return program ? 0755u : 0644u;
}

// A Windows program ("MZ"), an ELF program or a script with "#!".
bool LooksLikeProgram(const void* data, int64_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  if (size >= 2 && p[0] == 'M' && p[1] == 'Z') return true;
  if (size >= 4 && p[0] == 0x7f && p[1] == 'E' && p[2] == 'L' && p[3] == 'F') return true;
  return size >= 2 && p[0] == '#' && p[1] == '!';
}

}  // namespace korvid::platform
