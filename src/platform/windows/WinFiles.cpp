/*
 * Holds the Windows file helpers. They turn UTF-8 paths into the wide form, adding the
 * extended-length prefix once a path grows long, and convert between file ticks and Unix
 * nanoseconds. They also sharpen error kinds by looking at what the path holds and read symbolic
 * link and junction targets. ReparseTag and LinkTarget open the name itself with
 * FILE_FLAG_OPEN_REPARSE_POINT, so the link is examined rather than followed, and LinkTarget
 * parses the raw reply through TargetFromReparseData.
 */
#include "platform/windows/WinFiles.h"

#include <windows.h>
#include <winioctl.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/windows/WinError.h"
#include "platform/windows/WinText.h"

namespace korvid::platform::win {

namespace {

// 100 ns ticks between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochTicks = 116444736000000000;

// The layout of FSCTL_GET_REPARSE_POINT's answer for the two link tags.
struct TLinkReparseData {
  ULONG ReparseTag;
  USHORT ReparseDataLength;
  USHORT Reserved;
  // Name offsets and lengths are in bytes, counted from the start of the name area rather than
  // from the start of the buffer.
  USHORT SubstituteNameOffset;
  USHORT SubstituteNameLength;
  USHORT PrintNameOffset;
  USHORT PrintNameLength;
  // Symbolic links only: ULONG Flags, then the names; junctions: the names.
};

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// The names of a link's reparse data: the print name when the link has one,
// else the substitute name without the object-manager prefix "\??\".
std::optional<std::wstring> TargetFromReparseData(const std::vector<char>& buf, DWORD got) {
  // A reply shorter than the fixed header holds no readable tag.
  if (got < sizeof(TLinkReparseData)) return std::nullopt;
  const auto* data = reinterpret_cast<const TLinkReparseData*>(buf.data());
  size_t names = sizeof(TLinkReparseData);
  if (data->ReparseTag == IO_REPARSE_TAG_SYMLINK) {
    // Symbolic link data has a Flags ULONG before the names, so its name area starts at byte 20
    // instead of 16; tags other than symlink and junction give nullopt.
    names += sizeof(ULONG);
  } else if (data->ReparseTag != IO_REPARSE_TAG_MOUNT_POINT) {
    return std::nullopt;
  }
  auto name = [&](USHORT offset, USHORT length) -> std::optional<std::wstring> {
    // Rejects a name that runs past the bytes returned: with the name area at 20, offset 0 and
    // length 40, got must be at least 60.
    if (names + offset + length > got) return std::nullopt;
    // Length is in bytes, so 40 bytes give 20 wide characters.
    std::wstring out(length / sizeof(wchar_t), L'\0');
    std::memcpy(out.data(), buf.data() + names + offset, out.size() * sizeof(wchar_t));
    return out;
  };
  std::optional<std::wstring> print = name(data->PrintNameOffset, data->PrintNameLength);
  // An empty or out-of-range print name falls through to the substitute name.
  if (print && !print->empty()) return print;
  std::optional<std::wstring> sub = name(data->SubstituteNameOffset, data->SubstituteNameLength);
  if (!sub) return std::nullopt;
  if (StartsWith(*sub, L"\\??\\UNC\\")) return L"\\\\" + sub->substr(8);
  if (StartsWith(*sub, L"\\??\\")) return sub->substr(4);
  return sub;
}

// The first existing ancestor of `path` (by its text), as attributes;
// INVALID_FILE_ATTRIBUTES when none exists.
DWORD NearestAncestorAttributes(const std::string& path) {
  std::string p = path;
  for (;;) {
    while (!p.empty() && (p.back() == '\\' || p.back() == '/')) p.pop_back();
    const size_t cut = p.find_last_of("\\/");
    // Stops at the drive root: in "C:\a" the separator at index 2 ends the walk, so the root
    // itself is never tested.
    if (cut == std::string::npos || cut < 3) return INVALID_FILE_ATTRIBUTES;
    p.resize(cut);
    const DWORD attr = ::GetFileAttributesW(WidePath(p).c_str());
    if (attr != INVALID_FILE_ATTRIBUTES) return attr;
  }
}

}  // namespace

std::wstring WidePath(const std::string& path) {
  // A NUL would cut the path short at the system; "|" is a name no call accepts.
  if (path.find('\0') != std::string::npos) return L"|";
  std::wstring wide = Widen(path);
  // 248: the longest plain path CreateDirectoryW accepts (MAX_PATH - 12).
  if (wide.size() < MAX_PATH - 12 || StartsWith(wide, L"\\\\?\\")) return wide;
  // With a size of 0, the call answers the buffer size needed, terminator included.
  const DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return wide;
  std::wstring full(n, L'\0');
  const DWORD len = ::GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  // A failure or a length that no longer fits leaves the path as it was given.
  if (len == 0 || len >= n) return wide;
  full.resize(len);
  // Paths that are already in extended or device form keep their own prefix.
  if (StartsWith(full, L"\\\\?\\") || StartsWith(full, L"\\\\.\\")) return full;
  // "\\server\share\x" becomes "\\?\UNC\server\share\x".
  if (StartsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

int64_t FileTicksToUnixNs(uint64_t ticks) {
  // kEpochTicks gives 0, and one tick more gives 100 ns.
  return (static_cast<int64_t>(ticks) - kEpochTicks) * 100;
}

uint64_t UnixNsToFileTicks(int64_t ns) {
  int64_t ticks = ns / 100;
  // -150 ns gives ns / 100 = -1 with a remainder of -50, so ticks become -2, the tick at or before
  // the time.
  if (ns % 100 < 0) --ticks;  // round towards the past, as the seconds are
  return static_cast<uint64_t>(ticks + kEpochTicks);
}

EOSError FileError(const std::string& context, uint32_t code, const std::string& path) {
  // Below a file the system answers "path not found" or "invalid name".
  if (code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME) {
    // A file as the nearest existing ancestor means a middle component is no directory: "a.txt\b"
    // under an existing file a.txt gives NotADirectory.
    const DWORD attr = NearestAncestorAttributes(path);
    if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return EOSError(context, KOSErrorKind::NotADirectory, SystemErrorText(code),
                      static_cast<int>(code));
    }
  }
  if (code == ERROR_ACCESS_DENIED) {
    const DWORD attr = ::GetFileAttributesW(WidePath(path).c_str());
    // A directory refused with access denied becomes Other rather than AccessDenied.
    if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return EOSError(context, KOSErrorKind::Other, SystemErrorText(code), static_cast<int>(code));
    }
  }
  return WinError(context, code);
}

bool IsLinkTag(uint32_t tag) {
  return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT;
}

uint32_t ReparseTag(const std::string& path) {
  const std::wstring wide = WidePath(path);
  const DWORD attr = ::GetFileAttributesW(wide.c_str());
  // Names that are no reparse point, or that do not exist, give 0 without being opened.
  if (attr == INVALID_FILE_ATTRIBUTES || (attr & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return 0;
  // Backup semantics lets directories such as junctions be opened, and OPEN_REPARSE_POINT opens
  // the link rather than its target.
  HANDLE h = ::CreateFileW(
      wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  FILE_ATTRIBUTE_TAG_INFO info{};
  const BOOL ok = ::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info);
  ::CloseHandle(h);
  return ok ? info.ReparseTag : 0;
}

std::optional<std::string> LinkTarget(const std::string& path) {
  HANDLE h =
      ::CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  // Sized to the largest reparse reply, so a single call reads it whole.
  std::vector<char> buf(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  const BOOL ok = ::DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buf.data(),
                                    static_cast<DWORD>(buf.size()), &got, nullptr);
  ::CloseHandle(h);
  if (!ok) return std::nullopt;
  std::optional<std::wstring> target = TargetFromReparseData(buf, got);
  if (!target) return std::nullopt;
  // The wide target comes back as UTF-8 through Narrow.
  return Narrow(*target);
}

}  // namespace korvid::platform::win
