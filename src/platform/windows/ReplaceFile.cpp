// Windows: the replacement is made and moved by path (MoveFileExW), and the
// target is held by a handle that shares nothing, closed just before the
// move. A link at the end of the target is replaced itself, not followed.
// A confinement is not enforced here (the caller's check of the path is
// all there is): the window between that check and the move stays open.
#include "platform/ReplaceFile.h"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform/Files.h"
#include "platform/windows/WinError.h"
#include "platform/windows/WinFiles.h"

namespace korvid::platform {

namespace {

HANDLE AsHandle(intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

void CloseIfOpen(intptr_t& handle) {
  if (handle != -1) ::CloseHandle(AsHandle(std::exchange(handle, -1)));
}

}  // namespace

bool ConfinementEnforced() {
  return false;  // the caller's check of the path is all
}

TFileReplacement TFileReplacement::Begin(const std::string& target, const TConfinement* confine) {
  TFileReplacement r;
  const std::string context = "Cannot create file " + target;
  const size_t cut = target.find_last_of("\\/");
  r.dirPath_ = cut == std::string::npos ? std::string() : target.substr(0, cut + 1);
  if (confine != nullptr && !r.dirPath_.empty() && !DirectoryExists(r.dirPath_)) {
    CreateDirectories(r.dirPath_);
  }
  r.name_ = cut == std::string::npos ? target : target.substr(cut + 1);
  r.target_ = target;

  // The existing target, shared with nobody while it is replaced.
  HANDLE old = ::CreateFileW(win::WidePath(target).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (old != INVALID_HANDLE_VALUE) {
    r.lock_ = reinterpret_cast<intptr_t>(old);
  } else {
    const DWORD e = ::GetLastError();
    if (e != ERROR_FILE_NOT_FOUND) throw win::FileError(context, e, target);
  }
  if (!ClaimReplacementTarget(target)) {
    throw win::FileError(context, ERROR_SHARING_VIOLATION, target);
  }
  r.registered_ = true;

  for (int attempt = 0;; ++attempt) {
    r.temp_ = ReplacementName(r.name_);
    HANDLE h = ::CreateFileW(win::WidePath(r.dirPath_ + r.temp_).c_str(),
                             GENERIC_WRITE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0,
                             nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      r.file_ = reinterpret_cast<intptr_t>(h);
      break;
    }
    const DWORD e = ::GetLastError();
    if ((e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) || attempt >= 16) {
      r.temp_.clear();
      throw win::FileError(context, e, target);
    }
  }
  return r;
}

void TFileReplacement::Write(const void* buf, int64_t count) {
  const char* p = static_cast<const char*>(buf);
  while (count > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<int64_t>(count, 1 << 30));
    DWORD n = 0;
    if (!::WriteFile(AsHandle(file_), p, chunk, &n, nullptr)) {
      throw win::LastError("Cannot write file " + target_);
    }
    p += n;
    count -= n;
  }
}

// One permission bit: read-only, for a mode without the owner's write bit.
void TFileReplacement::SetMode(uint32_t mode) {
  const std::string context = "Cannot set the mode of " + target_;
  FILE_BASIC_INFO info{};
  if (!::GetFileInformationByHandleEx(AsHandle(file_), FileBasicInfo, &info, sizeof info)) {
    throw win::LastError(context);
  }
  if ((mode & 0200) == 0) {
    info.FileAttributes |= FILE_ATTRIBUTE_READONLY;
  } else {
    info.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  }
  if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  info.CreationTime.QuadPart = info.LastAccessTime.QuadPart = 0;
  info.LastWriteTime.QuadPart = info.ChangeTime.QuadPart = 0;
  if (!::SetFileInformationByHandle(AsHandle(file_), FileBasicInfo, &info, sizeof info)) {
    throw win::LastError(context);
  }
}

void TFileReplacement::SetMTime(int64_t sec, int32_t nsec) {
  const uint64_t ticks = win::UnixNsToFileTicks(sec * 1000000000 + nsec);
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  if (!::SetFileTime(AsHandle(file_), nullptr, nullptr, &ft)) {
    throw win::LastError("Cannot set the time of " + target_);
  }
}

void TFileReplacement::Commit() {
  HANDLE h = AsHandle(std::exchange(file_, -1));
  if (!::CloseHandle(h)) {
    const DWORD e = ::GetLastError();
    Discard();
    throw win::WinError("Cannot write file " + target_, e);
  }
  CloseIfOpen(lock_);
  if (!::MoveFileExW(win::WidePath(dirPath_ + temp_).c_str(), win::WidePath(target_).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD e = ::GetLastError();
    Discard();
    throw win::FileError("Cannot replace file " + target_, e, target_);
  }
  temp_.clear();
  Release();
}

void TFileReplacement::Discard() noexcept {
  CloseIfOpen(file_);
  if (!temp_.empty()) ::DeleteFileW(win::WidePath(dirPath_ + temp_).c_str());
  temp_.clear();
  Release();
}

void TFileReplacement::Release() noexcept {
  CloseIfOpen(lock_);
  CloseIfOpen(dir_);
  if (registered_) ReleaseReplacementTarget(target_);
  registered_ = false;
}

}  // namespace korvid::platform
