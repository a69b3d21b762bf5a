/*
 * Implements file queries and operations on POSIX: existence checks, recursive directory creation,
 * whole-file reads and writes, and locating the running program, plus attribute listings, links
 * and renames. Checks that only answer yes or no return false on any failure, while operations the
 * caller relies on throw PosixError carrying errno. ListDirectory, Stat and GetFileInfo all build
 * their results through InfoFromStat, which maps stat modes onto Windows-style attribute bits.
 * Descriptors are opened close-on-exec, and opens and reads interrupted by a signal are retried.
 */
#include "platform/Files.h"
#include "platform/posix/PosixError.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace korvid::platform {

// stat follows links, so a link to a regular file counts and a dangling link does not.
bool FileExists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateDirectories(const std::string& path) {
  // An embedded NUL would cut the path short at the system call, so such paths are refused.
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  if (DirectoryExists(path)) return true;
  // One copy of the path; each ancestor in turn is made by cutting the text
  // at its separator, so the cost grows with the length, never faster.
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // One byte of PATH_MAX stays for the terminating NUL; a longer path fails with errno set to
  // ENAMETOOLONG.
  if (p.size() > PATH_MAX - 1) {
    errno = ENAMETOOLONG;
    return false;
  }
  // Most often only the last directory is missing: one call makes it.
  if (::mkdir(p.c_str(), 0777) == 0) return true;
  // Any other error, such as EEXIST, is judged by whether a directory now stands at the path.
  if (errno != ENOENT) return DirectoryExists(p);
  // Walks the separators. For /a/b/c with only /a present, it tries /a (already there), then /a/b
  // (made), then the whole /a/b/c once i reaches the size. Starting at 1 skips the root slash, and
  // a slash right after another slash is skipped, so doubled separators add no empty step.
  for (size_t i = 1; i <= p.size(); ++i) {
    if (i < p.size() && (p[i] != '/' || p[i - 1] == '/')) continue;
    const bool cut = i < p.size();
    // A NUL written over the separator makes c_str() end there without copying the path. The slash
    // is restored right after the call, before any return.
    if (cut) p[i] = '\0';
    // An existing ancestor may answer EACCES or EROFS rather than EEXIST.
    const bool made =
        ::mkdir(p.c_str(), 0777) == 0 || errno == EEXIST || DirectoryExists(p.c_str());
    if (cut) p[i] = '/';
    if (!made) return false;
  }
  // The final check catches a last component that already existed as something other than a
  // directory.
  return DirectoryExists(p);
}

namespace {
// Opens close-on-exec and retries while a signal interrupts the call. It returns -1, with errno
// set, on failure.
int OpenRetry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}
}  // namespace

std::string ReadWholeFile(const std::string& path) {
  int fd = OpenRetry(path.c_str(), O_RDONLY);
  if (fd < 0) throw PosixError("Cannot open file " + path, errno);
  std::string data;
  // The file is read in 64 KiB pieces until read returns 0; no size is asked for beforehand.
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      throw PosixError("Cannot read file " + path, e);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

void WriteWholeFile(const std::string& path, const std::string& data) {
  // Creates the file or empties an existing one. The 0666 mode is reduced by the process umask.
  int fd = OpenRetry(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) throw PosixError("Cannot create " + path, errno);
  size_t off = 0;
  while (off < data.size()) {
    // write may take fewer bytes than asked, so the loop carries on from off until all of data is
    // written.
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      throw PosixError("Cannot write " + path, e);
    }
    off += static_cast<size_t>(n);
  }
  // close can report a deferred write error, so its failure counts as a failed write.
  if (::close(fd) != 0) throw PosixError("Cannot write " + path, errno);
}

std::FILE* OpenAppendStream(const std::string& path) {
  // The "e" flag opens the stream close-on-exec.
  std::FILE* f = std::fopen(path.c_str(), "ae");
  if (f == nullptr) throw PosixError("Cannot open " + path, errno);
  return f;
}

std::string CurrentDirectory() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr)
    throw PosixError("Cannot read the current directory", errno);
  return buf;
}

std::string ProgramPath(const std::string& argv0) {
  // A name containing a slash is taken as given, made absolute against the current directory when
  // relative, and is not checked for existence.
  if (argv0.find('/') != std::string::npos) {
    return argv0[0] == '/' ? argv0 : CurrentDirectory() + "/" + argv0;
  }
  if (!argv0.empty()) {
    // Otherwise each PATH entry is searched in order. An empty entry means the current directory,
    // so PATH "/usr/bin::bin" tries /usr/bin, then the current directory, then bin made absolute.
    const char* env = std::getenv("PATH");
    const std::string path = env ? env : "";
    std::size_t start = 0;
    for (;;) {
      std::size_t end = path.find(':', start);
      std::string dir = path.substr(start, end - start);
      if (dir.empty()) dir = CurrentDirectory();
      if (dir[0] != '/') dir = CurrentDirectory() + "/" + dir;
      const std::string candidate = dir + "/" + argv0;
      // The first candidate that is both executable and a regular file is returned.
      if (::access(candidate.c_str(), X_OK) == 0 && FileExists(candidate)) return candidate;
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  // An empty name, or a name found nowhere on PATH, falls back to the kernel's record of the
  // running executable.
  return ExecutablePath();
}

std::string ExecutablePath() {
  char buf[PATH_MAX];
  // readlink adds no terminator, so one byte is kept free for the NUL set just below.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) throw PosixError("Cannot read /proc/self/exe", errno);
  buf[n] = 0;
  return buf;
}

}  // namespace korvid::platform

// ---- Attributes, listings, links ----------------------------------------------

namespace korvid::platform {

namespace {

// Maps a stat result onto the shared file model. A directory gets kAttrDirectory, and a regular
// file gets kAttrArchive and its size. A result that is still a link gets kAttrArchive; callers
// pass one only for a dangling link. Devices, FIFOs and sockets get kAttrSystem.
TFileInfo InfoFromStat(const std::string& name, const struct stat& st, bool isLink) {
  TFileInfo info;
  info.IsLink = isLink;
  if (S_ISDIR(st.st_mode)) {
    info.Kind = KFileKind::Directory;
    info.Attr = kAttrDirectory;
  } else if (S_ISREG(st.st_mode)) {
    info.Kind = KFileKind::File;
    info.Attr = kAttrArchive;
    info.Size = static_cast<int64_t>(st.st_size);
  } else if (S_ISLNK(st.st_mode)) {
    info.Attr = kAttrArchive;  // a dangling link
  } else {
    info.Attr = kAttrSystem;
  }
  // Read-only reflects only the owner write bit, and a dangling link's own mode never sets it.
  if ((st.st_mode & S_IWUSR) == 0 && !S_ISLNK(st.st_mode)) info.Attr |= kAttrReadOnly;
  // A name beginning with a dot counts as hidden.
  if (!name.empty() && name[0] == '.') info.Attr |= kAttrHidden;
  if (isLink) info.Attr |= kAttrReparsePoint;
  info.MTimeSec = static_cast<int64_t>(st.st_mtim.tv_sec);
  info.MTimeNsec = static_cast<int32_t>(st.st_mtim.tv_nsec);
  return info;
}

// Returns the last component after trailing slashes are dropped, so "/a/b/" gives "b" and "name"
// stays "name".
std::string BaseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace

std::vector<TDirEntry> ListDirectory(const std::string& dir) {
  std::vector<TDirEntry> out;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) throw PosixError("Cannot list directory " + dir, errno);
  // fstatat works against the open directory, so no full path is built for each entry.
  int dfd = ::dirfd(d);
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) {
        int err = errno;
        ::closedir(d);
        throw PosixError("Cannot list directory " + dir, err);
      }
      break;
    }
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat lst;
    if (::fstatat(dfd, name.c_str(), &lst, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished
    bool isLink = S_ISLNK(lst.st_mode);
    struct stat st;
    // A link is described by its target. A dangling link keeps its lstat result, which reaches the
    // link branch of InfoFromStat.
    if (!isLink || ::fstatat(dfd, name.c_str(), &st, 0) != 0) st = lst;
    out.push_back(TDirEntry{name, InfoFromStat(name, st, isLink)});
  }
  ::closedir(d);
  // readdir order is unspecified, so names are sorted by byte value to make the listing
  // repeatable.
  std::sort(out.begin(), out.end(),
            [](const TDirEntry& a, const TDirEntry& b) { return a.Name < b.Name; });
  return out;
}

// stat follows links, so a dangling link gives nullopt. Whether the path itself is a link comes
// from a second lstat.
std::optional<TFileInfo> Stat(const std::string& path) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return InfoFromStat(BaseName(path), st, IsSymLink(path));
}

// Unlike Stat, this starts from lstat, so a dangling link is still reported, with IsLink set,
// instead of failing.
bool GetFileInfo(const std::string& path, TFileInfo& info) {
  struct stat lst;
  if (path.empty() || ::lstat(path.c_str(), &lst) != 0) return false;
  bool isLink = S_ISLNK(lst.st_mode);
  struct stat st;
  if (!isLink || ::stat(path.c_str(), &st) != 0) st = lst;
  info = InfoFromStat(BaseName(path), st, isLink);
  return true;
}

bool PathExists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling link counts as existing.
  return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

void SetFileMTime(const std::string& path, int64_t sec, int32_t nsec) {
  struct timespec times[2];
  // UTIME_OMIT leaves the access time unchanged; only the modification time is set.
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(sec);
  times[1].tv_nsec = nsec;
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    throw PosixError("Cannot set the time of " + path, errno);
  }
}

bool DeleteFilePath(const std::string& path) {
  struct stat st;
  // Directories are refused here and left to RemoveEmptyDirectory. A link to a directory is
  // removed itself, because lstat does not follow it.
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
  return ::unlink(path.c_str()) == 0;
}

bool RemoveEmptyDirectory(const std::string& path) {
  return ::rmdir(path.c_str()) == 0;
}

void RenamePath(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    throw PosixError("Cannot rename " + from + " to " + to, errno);
  }
}

bool CreateSymLink(const std::string& target, const std::string& link) {
  return ::symlink(target.c_str(), link.c_str()) == 0;
}

std::string ReadSymLink(const std::string& path) {
  // readlink neither terminates its output nor reports truncation, so a result that fills the
  // buffer is retried with twice the room until it fits. A 300-byte target fills 256 bytes, then
  // fits in 512.
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) throw PosixError("Cannot read link " + path, errno);
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

bool IsSymLink(const std::string& path) {
  struct stat st;
  return !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string RealPath(const std::string& path) {
  // With a null buffer, realpath allocates the result, which is freed after copying. An empty
  // string means the path could not be resolved.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::string();
  std::string out = resolved;
  std::free(resolved);
  return out;
}

}  // namespace korvid::platform
