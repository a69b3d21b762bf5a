#include "platform/ReplaceFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/PathChain.h"
#include "platform/posix/PosixError.h"

namespace korvid::platform {

namespace {

int RetryOpenAt(int dir, const std::string& name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dir, name.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void SplitTarget(const std::string& path, std::string& dir, std::string& name) {
  const size_t slash = path.rfind('/');
  dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

TFileReplacement::~TFileReplacement() {
  Discard();
}

TFileReplacement::TFileReplacement(TFileReplacement&& other) noexcept {
  *this = std::move(other);
}

TFileReplacement& TFileReplacement::operator=(TFileReplacement&& other) noexcept {
  if (this != &other) {
    Discard();
    dir_ = std::exchange(other.dir_, -1);
    file_ = std::exchange(other.file_, -1);
    lock_ = std::exchange(other.lock_, -1);
    registered_ = std::exchange(other.registered_, false);
    target_ = std::move(other.target_);
    dirPath_ = std::move(other.dirPath_);
    name_ = std::move(other.name_);
    temp_ = std::move(other.temp_);
  }
  return *this;
}

TFileReplacement TFileReplacement::Begin(const std::string& target) {
  TFileReplacement r;
  // A link at the end is replaced where it leads, as a write through it would.
  std::string final = target;
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    const std::string resolved = ResolveLinkChain(target, true);
    if (!resolved.empty()) final = resolved;
  }
  const std::string context = "Cannot create file " + final;
  SplitTarget(final, r.dirPath_, r.name_);
  r.target_ = final;
  r.dir_ = RetryOpenAt(AT_FDCWD, r.dirPath_, O_RDONLY | O_DIRECTORY);
  if (r.dir_ < 0) throw PosixError(context, errno);
  const int dir = static_cast<int>(r.dir_);

  // The existing target is held as a writer would hold it, so that a reader
  // or writer elsewhere and this replacement meet as open files do.
  const int old = RetryOpenAt(dir, r.name_, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
  if (old >= 0) {
    r.lock_ = old;
    if (::fstat(old, &st) == 0 && S_ISDIR(st.st_mode)) throw PosixError(context, EISDIR);
    int rc;
    do {
      rc = ::flock(old, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) throw LockError(context, errno);
  } else if (errno != ENOENT && errno != EACCES && errno != ELOOP) {
    throw PosixError(context, errno);
  }
  if (!ClaimReplacementTarget(final)) throw LockError(context, EWOULDBLOCK);
  r.registered_ = true;

  for (int attempt = 0;; ++attempt) {
    r.temp_ = ReplacementName(r.name_);
    const int fd = RetryOpenAt(dir, r.temp_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      r.file_ = fd;
      break;
    }
    if (errno != EEXIST || attempt >= 16) {
      r.temp_.clear();
      throw PosixError(context, errno);
    }
  }
  return r;
}

void TFileReplacement::Write(const void* buf, int64_t count) {
  const char* p = static_cast<const char*>(buf);
  while (count > 0) {
    ssize_t n = ::write(static_cast<int>(file_), p, static_cast<size_t>(count));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw PosixError("Cannot write file " + target_, errno);
    p += n;
    count -= n;
  }
}

void TFileReplacement::SetMode(uint32_t mode) {
  if (::fchmod(static_cast<int>(file_), static_cast<mode_t>(mode)) != 0) {
    throw PosixError("Cannot set the mode of " + target_, errno);
  }
}

void TFileReplacement::SetMTime(int64_t sec, int32_t nsec) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(sec);
  times[1].tv_nsec = nsec;
  if (::futimens(static_cast<int>(file_), times) != 0) {
    throw PosixError("Cannot set the time of " + target_, errno);
  }
}

void TFileReplacement::Commit() {
  const int fd = static_cast<int>(std::exchange(file_, -1));
  if (::close(fd) != 0 && errno != EINTR) {
    const int err = errno;
    Discard();
    throw PosixError("Cannot write file " + target_, err);
  }
  const int dir = static_cast<int>(dir_);
  if (::renameat(dir, temp_.c_str(), dir, name_.c_str()) != 0) {
    const int err = errno;
    Discard();
    throw PosixError("Cannot replace file " + target_, err);
  }
  temp_.clear();
  Release();
}

void TFileReplacement::Discard() noexcept {
  if (file_ != -1) ::close(static_cast<int>(std::exchange(file_, -1)));
  if (!temp_.empty() && dir_ != -1) ::unlinkat(static_cast<int>(dir_), temp_.c_str(), 0);
  temp_.clear();
  Release();
}

void TFileReplacement::Release() noexcept {
  if (lock_ != -1) ::close(static_cast<int>(std::exchange(lock_, -1)));
  if (dir_ != -1) ::close(static_cast<int>(std::exchange(dir_, -1)));
  if (registered_) ReleaseReplacementTarget(target_);
  registered_ = false;
}

}  // namespace korvid::platform
