/*
 * Windows file-system operations on UTF-8 paths, widened to UTF-16 for the system calls. Stat
 * follows symbolic links and gives nullopt for a broken one. GetFileInfo instead describes a
 * broken link itself. Listings come sorted by name. Failures throw FileError or WinError with a
 * context, while the existence, create and delete helpers return bool.
 */
#include "platform/Files.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>

#include "platform/PathChain.h"
#include "platform/windows/WinError.h"
#include "platform/windows/WinFiles.h"
#include "platform/windows/WinText.h"

namespace korvid::platform {

namespace {

// Lets other handles read, write, rename or delete the file while it is open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// Length of the part of `path` no directory is made for: the extended-length
// prefix, a drive ("C:\"), or the server and share of a network path.
size_t RootLength(const std::string& path) {
  // Examples: "C:\a" gives 3, "C:a" gives 2, "\a" gives 1, and "\\srv\share\x" gives 12, the
  // length of "\\srv\share\".
  size_t start = 0;
  if (path.rfind("\\\\?\\UNC\\", 0) == 0) {
    start = 8;
  } else if (path.rfind("\\\\?\\", 0) == 0) {
    start = 4;
  } else if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    start = 2;
  } else if (path.size() >= 2 && path[1] == ':') {
    return path.size() > 2 && IsSeparator(path[2]) ? 3 : 2;
  } else {
    return !path.empty() && IsSeparator(path[0]) ? 1 : 0;
  }
  // An extended-length path with a drive: "\\?\C:\" is 7 characters.
  if (start == 4 && path.size() >= 6 && path[5] == ':') return std::min<size_t>(path.size(), 7);
  // Server and share: two names after the prefix.
  size_t pos = start;
  for (int names = 0; names < 2 && pos < path.size(); ++names) {
    while (pos < path.size() && !IsSeparator(path[pos])) ++pos;
    if (pos < path.size()) ++pos;
  }
  return pos;
}

HANDLE OpenForRead(const std::string& path) {
  return ::CreateFileW(win::WidePath(path).c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

}  // namespace

bool FileExists(const std::string& path) {
  const std::optional<TFileInfo> info = Stat(path);
  return info && info->Kind == KFileKind::File;
}

bool DirectoryExists(const std::string& path) {
  const std::optional<TFileInfo> info = Stat(path);
  return info && info->Kind == KFileKind::Directory;
}

bool CreateDirectories(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  if (DirectoryExists(path)) return true;
  // A path the system cannot take makes no directory at all.
  if (win::Widen(path).size() > MaxPathLength()) return false;
  std::string p = path;
  const size_t root = RootLength(p);
  while (p.size() > root && IsSeparator(p.back())) p.pop_back();
  for (size_t i = root; i <= p.size(); ++i) {
    // A prefix is made at each separator after the root, except a doubled one, and at the end. For
    // "C:\a\b" (root 3) the prefixes are "C:\a" and then "C:\a\b".
    if (i < p.size() && (!IsSeparator(p[i]) || i == root || IsSeparator(p[i - 1]))) continue;
    const std::string ancestor = p.substr(0, i);
    // An existing ancestor may answer "access denied" rather than "exists".
    const bool made = ::CreateDirectoryW(win::WidePath(ancestor).c_str(), nullptr) ||
                      ::GetLastError() == ERROR_ALREADY_EXISTS || DirectoryExists(ancestor);
    if (!made) return false;
  }
  // The final check confirms the whole path is a directory.
  return DirectoryExists(p);
}

std::string ReadWholeFile(const std::string& path) {
  HANDLE h = OpenForRead(path);
  if (h == INVALID_HANDLE_VALUE) {
    throw win::FileError("Cannot open file " + path, ::GetLastError(), path);
  }
  std::string data;
  // Reads in 64 KiB pieces until ReadFile reports 0 bytes.
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      const DWORD e = ::GetLastError();
      ::CloseHandle(h);
      throw win::WinError("Cannot read file " + path, e);
    }
    if (n == 0) break;
    data.append(buf, n);
  }
  ::CloseHandle(h);
  return data;
}

void WriteWholeFile(const std::string& path, const std::string& data) {
  // OPEN_ALWAYS followed by SetEndOfFile overwrites an existing file from length 0. Writes go in
  // pieces of at most 1 GiB, because WriteFile takes a DWORD count.
  HANDLE h = ::CreateFileW(win::WidePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    throw win::FileError("Cannot create " + path, ::GetLastError(), path);
  }
  // The error code is read before CloseHandle, which may change it.
  auto fail = [&] {
    const DWORD e = ::GetLastError();
    ::CloseHandle(h);
    return win::WinError("Cannot write " + path, e);
  };
  if (!::SetEndOfFile(h)) throw fail();
  size_t off = 0;
  while (off < data.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - off, 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(h, data.data() + off, chunk, &n, nullptr)) throw fail();
    off += n;
  }
  // A failing close is reported as a failed write.
  if (!::CloseHandle(h)) throw win::LastError("Cannot write " + path);
}

std::FILE* OpenAppendStream(const std::string& path) {
  // A handle of our own (not inherited by children), shared so that the log
  // can be read and rotated while the server writes it.
  HANDLE h = ::CreateFileW(win::WidePath(path).c_str(), FILE_APPEND_DATA, kShareAll, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    throw win::FileError("Cannot open " + path, ::GetLastError(), path);
  // The descriptor takes ownership of the handle, and the FILE then owns the descriptor. On
  // failure, each step closes what it holds.
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_APPEND | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(h);
    throw EOSError("Cannot open " + path, KOSErrorKind::Other, "no descriptor for the file");
  }
  std::FILE* f = ::_fdopen(fd, "ab");
  if (f == nullptr) {
    ::_close(fd);
    throw EOSError("Cannot open " + path, KOSErrorKind::Other, "no stream for the file");
  }
  return f;
}

std::string CurrentDirectory() {
  // The first call returns the size needed, counting the NUL. A len not below n means the
  // directory changed between the calls.
  const DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  std::wstring buf(n, L'\0');
  const DWORD len = n == 0 ? 0 : ::GetCurrentDirectoryW(n, buf.data());
  if (len == 0 || len >= n) throw win::LastError("Cannot read the current directory");
  buf.resize(len);
  return win::Narrow(buf);
}

std::string ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    // A result equal to the buffer size means truncation, so the buffer doubles: 260, 520, 1040
    // and so on.
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) throw win::LastError("Cannot read the path of the running program");
    if (n < buf.size()) {
      buf.resize(n);
      return win::Narrow(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

// Windows looks for a program started by a bare name in the directory of the
// starting program first, so only a path with a directory part tells more
// than the module's own name.
std::string ProgramPath(const std::string& argv0) {
  // Bare names and names with a NUL fall back to the running module's path. Otherwise the path is
  // made absolute and tried as written, then with ".exe".
  if (argv0.find_first_of("\\/:") == std::string::npos || argv0.find('\0') != std::string::npos) {
    return ExecutablePath();
  }
  const std::wstring wide = win::Widen(argv0);
  std::wstring full(32768, L'\0');
  const DWORD n =
      ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n == 0 || n >= full.size()) return ExecutablePath();
  full.resize(n);
  const std::string path = win::Narrow(full);
  if (FileExists(path)) return path;
  if (FileExists(path + ".exe")) return path + ".exe";
  return ExecutablePath();
}

}  // namespace korvid::platform

// ---- Attributes, listings, links ----------------------------------------------

namespace korvid::platform {

namespace {

// The fields every Windows answer about a file carries, whichever call gave it.
template <typename TData>
TFileInfo InfoFromData(const TData& data) {
  TFileInfo info;
  info.Attr = data.dwFileAttributes;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    info.Kind = KFileKind::Directory;
  } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0) {
    info.Kind = KFileKind::File;
    info.Size =
        static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  }
  const uint64_t ticks = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                         data.ftLastWriteTime.dwLowDateTime;
  const int64_t ns = win::FileTicksToUnixNs(ticks);
  info.MTimeSec = ns / 1000000000;
  info.MTimeNsec = static_cast<int32_t>(ns % 1000000000);
  // Normalizes nanoseconds to 0..999999999 for times before 1970. For example, -1500000000 ns
  // first splits into -1 s and -500000000 ns, and becomes -2 s and 500000000 ns.
  if (info.MTimeNsec < 0) {
    info.MTimeNsec += 1000000000;
    info.MTimeSec -= 1;
  }
  return info;
}

// What the link at `path` leads to, the system following it; nullopt when it
// leads to nothing.
std::optional<TFileInfo> FollowedInfo(const std::string& path) {
  // FILE_FLAG_BACKUP_SEMANTICS lets directories be opened. Without FILE_FLAG_OPEN_REPARSE_POINT,
  // the system follows the link.
  HANDLE h = ::CreateFileW(win::WidePath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION data{};
  const BOOL ok = ::GetFileInformationByHandle(h, &data);
  ::CloseHandle(h);
  if (!ok) return std::nullopt;
  TFileInfo info = InfoFromData(data);
  // The data describes the target, but the result is still marked as a link.
  info.IsLink = true;
  info.Attr |= kAttrReparsePoint;
  return info;
}

bool OwnData(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
  return !path.empty() &&
         ::GetFileAttributesExW(win::WidePath(path).c_str(), GetFileExInfoStandard, &data);
}

// Only reparse points whose tag IsLinkTag accepts count as links.
bool IsLinkData(const std::string& path, DWORD attr) {
  return (attr & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && win::IsLinkTag(win::ReparseTag(path));
}

std::string ChildPath(const std::string& dir, const std::string& name) {
  if (!dir.empty() && IsSeparator(dir.back())) return dir + name;
  return dir + "\\" + name;
}

// An entry of the directory search: attributes, size and time as the search
// reports them (for a link its own); the kind of what a link leads to.
TDirEntry EntryFromFind(const std::string& dir, const WIN32_FIND_DATAW& data) {
  // For a reparse point, the find data carries its tag in dwReserved0.
  TDirEntry entry{win::Narrow(data.cFileName), InfoFromData(data)};
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      win::IsLinkTag(data.dwReserved0)) {
    entry.Info.IsLink = true;
    const std::optional<TFileInfo> target = FollowedInfo(ChildPath(dir, entry.Name));
    // A link leading to nothing gets Kind Other.
    entry.Info.Kind = target ? target->Kind : KFileKind::Other;
  }
  return entry;
}

}  // namespace

std::vector<TDirEntry> ListDirectory(const std::string& dir) {
  const std::string context = "Cannot list directory " + dir;
  const std::string pattern = ChildPath(dir, "*");
  WIN32_FIND_DATAW data;
  // FindExInfoBasic leaves out short names; the large-fetch flag asks for bigger batches.
  HANDLE search = ::FindFirstFileExW(win::WidePath(pattern).c_str(), FindExInfoBasic, &data,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  std::vector<TDirEntry> out;
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD e = ::GetLastError();
    // A drive's root has no "." entry: an empty one answers "not found".
    if (e == ERROR_FILE_NOT_FOUND && DirectoryExists(dir)) return out;
    throw win::FileError(context, e, pattern);
  }
  do {
    const std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    out.push_back(EntryFromFind(dir, data));
  } while (::FindNextFileW(search, &data));
  // The loop ends when FindNextFileW fails, and only ERROR_NO_MORE_FILES is a normal end.
  const DWORD e = ::GetLastError();
  ::FindClose(search);
  if (e != ERROR_NO_MORE_FILES) throw win::WinError(context, e);
  // The sort compares UTF-8 bytes, so it is case-sensitive.
  std::sort(out.begin(), out.end(),
            [](const TDirEntry& a, const TDirEntry& b) { return a.Name < b.Name; });
  return out;
}

std::optional<TFileInfo> Stat(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!OwnData(path, data)) return std::nullopt;
  // Non-links use their own data; links are followed, so a broken link gives nullopt.
  if (!IsLinkData(path, data.dwFileAttributes)) return InfoFromData(data);
  return FollowedInfo(path);
}

bool GetFileInfo(const std::string& path, TFileInfo& info) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!OwnData(path, data)) return false;
  if (!IsLinkData(path, data.dwFileAttributes)) {
    info = InfoFromData(data);
    return true;
  }
  const std::optional<TFileInfo> target = FollowedInfo(path);
  if (target) {
    info = *target;
  } else {
    info = InfoFromData(data);  // a link to nothing: its own time
    info.Kind = KFileKind::Other;
    info.Size = 0;
    info.IsLink = true;
  }
  return true;
}

bool PathExists(const std::string& path) {
  return !path.empty() &&
         ::GetFileAttributesW(win::WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Only the last-write time changes: the creation and access times are passed
// as null.
void SetFileMTime(const std::string& path, int64_t sec, int32_t nsec) {
  const std::string context = "Cannot set the time of " + path;
  HANDLE h = ::CreateFileW(win::WidePath(path).c_str(), FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw win::FileError(context, ::GetLastError(), path);
  // The time goes to file ticks through its total in nanoseconds: sec*1e9+nsec.
  const uint64_t ticks = win::UnixNsToFileTicks(sec * 1000000000 + nsec);
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  const BOOL ok = ::SetFileTime(h, nullptr, nullptr, &ft);
  // The error code is read before CloseHandle, which may change it.
  const DWORD e = ::GetLastError();
  ::CloseHandle(h);
  if (!ok) throw win::WinError(context, e);
}

// A link to a directory is itself a directory entry and goes with
// RemoveDirectoryW; a real directory is never deleted here.
bool DeleteFilePath(const std::string& path) {
  if (path.empty()) return false;
  const std::wstring wide = win::WidePath(path);
  const DWORD attr = ::GetFileAttributesW(wide.c_str());
  if (attr == INVALID_FILE_ATTRIBUTES) return false;
  // Anything that is not a directory goes with DeleteFileW.
  if ((attr & FILE_ATTRIBUTE_DIRECTORY) == 0) return ::DeleteFileW(wide.c_str());
  return IsLinkData(path, attr) && ::RemoveDirectoryW(wide.c_str());
}

bool RemoveEmptyDirectory(const std::string& path) {
  if (path.empty()) return false;
  const std::wstring wide = win::WidePath(path);
  const DWORD attr = ::GetFileAttributesW(wide.c_str());
  // Links are refused, so only a real empty directory is removed.
  if (attr == INVALID_FILE_ATTRIBUTES || IsLinkData(path, attr)) return false;
  return ::RemoveDirectoryW(wide.c_str());
}

void RenamePath(const std::string& from, const std::string& to) {
  // MOVEFILE_REPLACE_EXISTING overwrites an existing `to`.
  if (!::MoveFileExW(win::WidePath(from).c_str(), win::WidePath(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING)) {
    throw win::FileError("Cannot rename " + from + " to " + to, ::GetLastError(), to);
  }
}

// The link holds `target` as written. The directory flag is given only when
// the target (relative to the link's directory) is a directory. The system may
// report success without making the link (some emulations do): only a link
// that is there afterwards counts.
bool CreateSymLink(const std::string& target, const std::string& link) {
  if (target.empty() || target.find('\0') != std::string::npos || link.empty()) return false;
  std::string resolved = target;
  const bool absolute = IsSeparator(target[0]) || (target.size() >= 2 && target[1] == ':');
  const size_t cut = link.find_last_of("\\/");
  // For example, target "..\d" with link "x\l" is checked as "x\..\d".
  if (!absolute && cut != std::string::npos) resolved = link.substr(0, cut + 1) + target;
  const DWORD flags = DirectoryExists(resolved) ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
  const std::wstring wideLink = win::WidePath(link);
  if (!::CreateSymbolicLinkW(wideLink.c_str(), win::Widen(target).c_str(), flags)) return false;
  return ::GetFileAttributesW(wideLink.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ReadSymLink(const std::string& path) {
  const std::optional<std::string> target = win::LinkTarget(path);
  if (target) return *target;
  const std::string context = "Cannot read link " + path;
  // The error is "not found" when nothing is at the path, and "not a reparse point" otherwise.
  if (!PathExists(path)) throw win::FileError(context, ERROR_FILE_NOT_FOUND, path);
  throw win::WinError(context, ERROR_NOT_A_REPARSE_POINT);
}

bool IsSymLink(const std::string& path) {
  return !path.empty() && win::IsLinkTag(win::ReparseTag(path));
}

std::string RealPath(const std::string& path) {
  if (path.empty()) return std::string();
  HANDLE h = ::CreateFileW(win::WidePath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::string();
  std::wstring buf(MAX_PATH, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  // When the buffer is too small, the call returns the size needed, counting the NUL, and it is
  // retried once with that size.
  if (n >= buf.size()) {
    buf.resize(n + 1);
    n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  ::CloseHandle(h);
  if (n == 0 || n >= buf.size()) return std::string();
  buf.resize(n);
  // The plain form: "\\?\C:\x" is C:\x, "\\?\UNC\srv\x" is \\srv\x.
  if (buf.rfind(L"\\\\?\\UNC\\", 0) == 0) return "\\\\" + win::Narrow(buf.substr(8));
  if (buf.rfind(L"\\\\?\\", 0) == 0) return win::Narrow(buf.substr(4));
  return win::Narrow(buf);
}

}  // namespace korvid::platform
