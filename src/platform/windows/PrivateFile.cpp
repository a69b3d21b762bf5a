/*
 * Writes files that only the current user can open. TOwnerOnly reads the process token's user SID
 * and builds a protected access list that grants that SID full access and grants nobody else
 * anything. Both entry points pass that list as the security attributes of CreateFileW, so a newly
 * created file gets it from the start. WritePrivateFile also opens an existing file, puts the list
 * on it with Apply and truncates it. CreatePrivateFile never touches an existing file.
 * WriteAllAndClose then owns the handle on every path.
 */
#include "platform/PrivateFile.h"

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <algorithm>

#include "platform/windows/WinError.h"
#include "platform/windows/WinFiles.h"

namespace korvid::platform {

namespace {

// A protected access list granting the current user, and nobody else, full
// access: what "readable by the owner only" means on Windows.
class TOwnerOnly {
 public:
  explicit TOwnerOnly(const std::string& context) {
    std::wstring sid = UserSid(context);
    // The P flag marks the list protected, so entries the parent directory would pass on are not
    // added.
    const std::wstring sddl = L"D:P(A;;FA;;;" + sid + L")";
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                &descriptor_, nullptr)) {
      throw win::LastError(context);
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = descriptor_;
    attributes_.bInheritHandle = FALSE;
  }
  // The descriptor came from ConvertStringSecurityDescriptorToSecurityDescriptorW, so it is freed
  // with LocalFree.
  ~TOwnerOnly() { ::LocalFree(descriptor_); }
  TOwnerOnly(const TOwnerOnly&) = delete;
  TOwnerOnly& operator=(const TOwnerOnly&) = delete;

  SECURITY_ATTRIBUTES* Attributes() { return &attributes_; }
  // Puts the access list on an open file that existed before.
  void Apply(HANDLE h, const std::string& context) {
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (!::GetSecurityDescriptorDacl(descriptor_, &present, &dacl, &defaulted)) {
      throw win::LastError(context);
    }
    // PROTECTED_DACL_SECURITY_INFORMATION keeps the parent's inheritable entries from being merged
    // back into the old file.
    const DWORD rc = ::SetSecurityInfo(
        h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
        nullptr, dacl, nullptr);
    if (rc != ERROR_SUCCESS) throw win::WinError(context, rc);
  }

 private:
  static std::wstring UserSid(const std::string& context) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
      throw win::LastError(context);
    }
    // The TOKEN_USER record and the SID it points to must fit in these 256 bytes; if they do not,
    // the call fails and UserSid throws.
    alignas(TOKEN_USER) char buf[256];
    DWORD size = 0;
    const BOOL ok = ::GetTokenInformation(token, TokenUser, buf, sizeof buf, &size);
    ::CloseHandle(token);
    if (!ok) throw win::LastError(context);
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid, &text)) {
      throw win::LastError(context);
    }
    std::wstring sid = text;
    ::LocalFree(text);
    return sid;
  }

  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

void WriteAllAndClose(HANDLE h, const std::string& path, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    // Each WriteFile call takes at most 1 GiB so the length fits a DWORD; 3 GiB of data takes
    // three calls.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - off, 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(h, data.data() + off, chunk, &n, nullptr)) {
      const DWORD e = ::GetLastError();
      ::CloseHandle(h);
      throw win::WinError("Cannot write " + path, e);
    }
    off += n;
  }
  if (!::CloseHandle(h)) throw win::LastError("Cannot write " + path);
}

}  // namespace

void WritePrivateFile(const std::string& path, const std::string& data) {
  const std::string context = "Cannot create " + path;
  TOwnerOnly owner("Cannot set permissions of " + path);
  // WRITE_DAC is needed for Apply. The attributes only take effect when the file is newly created.
  HANDLE h = ::CreateFileW(win::WidePath(path).c_str(), GENERIC_WRITE | WRITE_DAC, 0,
                           owner.Attributes(), OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw win::FileError(context, ::GetLastError(), path);
  // This must be read right after CreateFileW, before any other call changes the last error.
  const bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
  try {
    // A file that was there keeps its old access list unless it is replaced.
    if (existed) owner.Apply(h, "Cannot set permissions of " + path);
    // The position is still at the start, so this drops the old content.
    if (!::SetEndOfFile(h)) throw win::LastError(context);
  } catch (...) {
    ::CloseHandle(h);
    throw;
  }
  WriteAllAndClose(h, path, data);
}

bool CreatePrivateFile(const std::string& path, const std::string& data) {
  TOwnerOnly owner("Cannot set permissions of " + path);
  HANDLE h = ::CreateFileW(win::WidePath(path).c_str(), GENERIC_WRITE, 0, owner.Attributes(),
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = ::GetLastError();
    // An existing file is left untouched and reported as false rather than as an error.
    if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) return false;
    throw win::FileError("Cannot create " + path, e, path);
  }
  WriteAllAndClose(h, path, data);
  return true;
}

}  // namespace korvid::platform
