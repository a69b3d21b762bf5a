/*
 * Provides POSIX primitives for local files: stat and sorted directory listings with sizes and
 * nanosecond times, a move-only TFile that owns one descriptor, rename, removal and time setting,
 * and cleanup on SIGINT, SIGTERM and SIGHUP. A TFile comes from one of its static openers, each of
 * which throws PosixError on failure, and it closes its descriptor on Close or destruction.
 * RemoveOnInterrupt and SetProgressLineShown install the signal handlers on first use and fill the
 * state OnInterrupt reads, after which the signal's default action still ends the process.
 */
#include "platform/LocalFiles.h"
#include "platform/posix/PosixError.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

namespace korvid::platform::local {

namespace {
// Kind keeps its default for anything but regular files and directories, and Size is 0 for
// non-regular entries. MtimeNs is seconds times 10^9 plus nanoseconds, so 1 s and 500000000 ns
// give 1500000000.
TFileInfo FromStat(const struct stat& st) {
  TFileInfo info;
  if (S_ISREG(st.st_mode)) {
    info.Kind = EEntryKind::File;
  } else if (S_ISDIR(st.st_mode)) {
    info.Kind = EEntryKind::Directory;
  }
  info.Size = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
  info.MtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return info;
}
}  // namespace

std::optional<TFileInfo> Stat(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  TFileInfo info = FromStat(st);
  struct stat lst;
  // stat followed any link, so a second lstat is needed to tell whether path itself is one.
  info.IsLink = ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
  return info;
}

std::vector<TDirEntry> ReadDirectory(const std::string& path) {
  int fd;
  do {
    // O_DIRECTORY makes a path that is not a directory fail here with ENOTDIR.
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw PosixError("Cannot list directory " + path, errno);
  // On success the fd belongs to the DIR stream and is closed by closedir. It stays usable for the
  // fstatat calls below.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    int e = errno;
    ::close(fd);
    throw PosixError("Cannot list directory " + path, e);
  }
  std::vector<TDirEntry> entries;
  for (;;) {
    errno = 0;
    struct dirent* d = ::readdir(dir);
    if (d == nullptr) {
      if (errno != 0) {
        int e = errno;
        ::closedir(dir);
        throw PosixError("Cannot list directory " + path, e);
      }
      break;
    }
    std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    struct stat lst;
    // An entry removed between readdir and fstatat is skipped.
    if (::fstatat(fd, d->d_name, &lst, AT_SYMLINK_NOFOLLOW) != 0) continue;
    TDirEntry entry;
    entry.Name = std::move(name);
    if (S_ISLNK(lst.st_mode)) {
      struct stat st;
      if (::fstatat(fd, d->d_name, &st, 0) != 0) {
        entry.Info.Kind = EEntryKind::Other;  // dangling link
      } else {
        entry.Info = FromStat(st);
      }
      entry.Info.IsLink = true;
    } else {
      entry.Info = FromStat(lst);
    }
    entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  // readdir order is unspecified, so names are sorted by byte value.
  std::sort(entries.begin(), entries.end(),
            [](const TDirEntry& a, const TDirEntry& b) { return a.Name < b.Name; });
  return entries;
}

TFile::~TFile() {
  if (fd_ >= 0) ::close(fd_);
}

TFile::TFile(TFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

TFile& TFile::operator=(TFile&& other) noexcept {
  if (this != &other) {
    // The descriptor already held is closed before the other one is taken over.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

// Opens an existing file for reading, retrying on EINTR. posix_fadvise only hints at sequential
// access, and only where the platform defines that hint.
TFile TFile::OpenRead(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw PosixError("Cannot open file " + path, errno);
#ifdef POSIX_FADV_SEQUENTIAL
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  return TFile(fd, path);
}

TFile TFile::CreateNew(const std::string& path) {
  int fd;
  do {
    // O_EXCL makes the open fail when the path already exists, so an existing file is never
    // overwritten.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw PosixError("Cannot create file " + path, errno);
  return TFile(fd, path);
}

TFile TFile::OpenWrite(const std::string& path) {
  int fd;
  do {
    // Without O_CREAT the file must already exist, and it is emptied on open. O_NOCTTY keeps a
    // terminal device from becoming the controlling terminal.
    fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw PosixError("Cannot open " + path + " for writing", errno);
  return TFile(fd, path);
}

TFile TFile::StandardOutput() {
  // Duplicates fd 1 to a close-on-exec descriptor numbered 3 or higher, so closing this TFile
  // leaves standard output open.
  int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) throw PosixError("Cannot use standard output", errno);
  return TFile(fd, "standard output");
}

// Returns the count read, 0 at end of file, and possibly fewer than count bytes.
int64_t TFile::Read(void* buf, int64_t count) {
  for (;;) {
    ssize_t n = ::read(fd_, buf, static_cast<size_t>(count));
    if (n >= 0) return n;
    if (errno != EINTR) throw PosixError("Cannot read file " + path_, errno);
  }
}

void TFile::Write(const void* data, int64_t count) {
  const char* p = static_cast<const char*>(data);
  // Loops over partial writes until all count bytes are out.
  while (count > 0) {
    ssize_t n = ::write(fd_, p, static_cast<size_t>(count));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw PosixError("Cannot write file " + path_, errno);
    p += n;
    count -= n;
  }
}

void TFile::Close() {
  if (fd_ < 0) return;
  // fd_ is cleared first, so after a throw the object is already closed and the destructor does
  // not close it again. An EINTR from close is not reported.
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR) throw PosixError("Cannot write file " + path_, errno);
}

void Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    throw PosixError("Cannot rename " + from + " to " + to, errno);
  }
}

bool Remove(const std::string& path) {
  return ::unlink(path.c_str()) == 0;
}

void SetMtime(const std::string& path, int64_t mtimeNs) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  // C++ division truncates toward zero, so negative times are corrected to floor division. For
  // example, -1 ns gives sec 0 and ns -1, which becomes sec -1 and ns 999999999.
  int64_t sec = mtimeNs / 1000000000;
  int64_t ns = mtimeNs % 1000000000;
  if (ns < 0) {
    ns += 1000000000;
    sec -= 1;
  }
  times[1].tv_sec = static_cast<time_t>(sec);
  times[1].tv_nsec = static_cast<long>(ns);
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    throw PosixError("Cannot set the time of " + path, errno);
  }
}

namespace {
// Read by the signal handler: only lock-free atomics and a fixed buffer.
char gTempPath[4096];
std::atomic<bool> gHaveTemp{false};
std::atomic<bool> gLineShown{false};
std::atomic<bool> gHandlersInstalled{false};

// Uses only unlink and write. It then restores the default action and raises the signal again, so
// the process ends as the signal would have ended it.
void OnInterrupt(int signal) {
  if (gHaveTemp.load()) ::unlink(gTempPath);
  if (gLineShown.load()) {
    static const char erase[] = "\r\x1b[K";
    ssize_t ignored = ::write(STDERR_FILENO, erase, sizeof erase - 1);
    (void)ignored;
  }
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void InstallInterruptHandlers() {
  // exchange lets only the first caller install the handlers.
  if (gHandlersInstalled.exchange(true)) return;
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  // SA_RESTART resumes system calls that the signal interrupts.
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    ::sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;  // left ignored, as the shell asked
    ::sigaction(sig, &sa, nullptr);
  }
}
}  // namespace

void RemoveOnInterrupt(const std::string& tempPath) {
  // The flag is cleared first, so a handler that runs during the copy never reads a half-written
  // path. A path that does not fit with its NUL is not registered, and any earlier one is dropped.
  gHaveTemp = false;
  if (tempPath.empty() || tempPath.size() >= sizeof gTempPath) return;
  InstallInterruptHandlers();
  std::memcpy(gTempPath, tempPath.c_str(), tempPath.size() + 1);
  gHaveTemp = true;
}

void SetProgressLineShown(bool shown) {
  // Handlers are installed only when a line is shown; clearing the flag leaves them in place.
  if (shown) InstallInterruptHandlers();
  gLineShown = shown;
}

}  // namespace korvid::platform::local
