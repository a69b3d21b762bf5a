#include "platform/ReplaceFile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

#include "platform/LinkWalk.h"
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

// An open descriptor closed by its destructor.
class TFd {
 public:
  TFd() = default;
  explicit TFd(int fd) : fd_(fd) {}
  ~TFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFd(TFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  TFd& operator=(TFd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// Links followed for one path at most, as the system's own limit.
constexpr int kMaxLinks = 40;

// openat2 where the kernel has it: -1 with errno ENOSYS where it has not
// (or a filter refuses it), and the caller walks instead.
int OpenAt2(int dir, const std::string& path, uint64_t flags, uint64_t resolve) {
#if defined(SYS_openat2) && __has_include(<linux/openat2.h>)
  struct open_how how {};
  how.flags = flags | O_CLOEXEC;
  how.resolve = resolve;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == EPERM) errno = ENOSYS;  // a seccomp filter
  return static_cast<int>(fd);
#else
  (void)dir;
  (void)path;
  (void)flags;
  (void)resolve;
  errno = ENOSYS;
  return -1;
#endif
}

#if !defined(RESOLVE_BENEATH)
#define RESOLVE_NO_MAGICLINKS 0x02
#define RESOLVE_NO_SYMLINKS 0x04
#define RESOLVE_BENEATH 0x08
#endif

EOSError Outside(const std::string& context, const std::string& root) {
  return EOSError(context, KOSErrorKind::OutsideRoot, "a link leads outside " + root, EXDEV);
}

// The session directory `root`, `rel` beneath the directory `top`, reached
// without following any link.
TFd OpenRootBeneath(int top, const std::string& rel, const std::string& context,
                    const std::string& root) {
  if (rel.empty()) return TFd(::fcntl(top, F_DUPFD_CLOEXEC, 0));
  int fd = OpenAt2(top, rel, O_PATH | O_DIRECTORY,
                   RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS);
  if (fd >= 0) return TFd(fd);
  if (errno == ELOOP || errno == EXDEV || errno == ENOTDIR) throw Outside(context, root);
  if (errno != ENOSYS && errno != EAGAIN && errno != EINVAL) throw PosixError(context, errno);
  std::vector<std::string> todo;
  PushComponents(rel, 0, "/", todo);
  TFd cur(::fcntl(top, F_DUPFD_CLOEXEC, 0));
  while (!todo.empty()) {
    const std::string name = std::move(todo.back());
    todo.pop_back();
    if (name == "." || name == "..") throw Outside(context, root);
    const int next =
        ::openat(cur.Get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && (errno == ENOTDIR || errno == ELOOP)) throw Outside(context, root);
    if (next < 0) throw PosixError(context, errno);
    cur = TFd(next);
  }
  return cur;
}

// The text a link holds, read through a descriptor of the link itself.
std::string ReadLinkAt(int linkFd, const std::string& context) {
  std::vector<char> buf(PATH_MAX);
  const ssize_t n = ::readlinkat(linkFd, "", buf.data(), buf.size());
  if (n < 0) throw PosixError(context, errno);
  if (n == 0 || static_cast<size_t>(n) >= buf.size()) throw PosixError(context, ENAMETOOLONG);
  return std::string(buf.data(), static_cast<size_t>(n));
}

// The directory (opened) and the name in it that `rel`, beneath the
// directory `rootFd` whose real path is `rootText`, leads to: one component
// at a time, each opened without following a link. A link is followed by
// its text from where it lies (an absolute text only when it names a place
// beneath rootText); a step above the root, or a link leading elsewhere,
// raises OutsideRoot. Missing directories are made on the way; a link at
// the end is followed too, so the name is never a link when looked at.
TFd WalkBeneath(int rootFd, const std::string& rootText, const std::string& rel, std::string& name,
                const std::string& context) {
  std::vector<TFd> stack;  // the directories entered beneath the root
  std::vector<std::string> todo;
  PushComponents(rel, 0, "/", todo);
  int links = 0;
  const auto current = [&] { return stack.empty() ? rootFd : stack.back().Get(); };
  while (!todo.empty()) {
    std::string part = std::move(todo.back());
    todo.pop_back();
    const bool last = todo.empty();
    if (part == "." || part == "..") {
      if (part == "..") {
        if (stack.empty()) throw Outside(context, rootText);
        stack.pop_back();
      }
      if (last) throw PosixError(context, EISDIR);
      continue;
    }
    TFd fd(::openat(current(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (fd.Get() < 0) {
      if (errno != ENOENT) throw PosixError(context, errno);
      if (last) {
        name = part;
        return TFd(::fcntl(current(), F_DUPFD_CLOEXEC, 0));
      }
      if (::mkdirat(current(), part.c_str(), 0777) != 0 && errno != EEXIST) {
        throw PosixError(context, errno);
      }
      todo.push_back(part);  // opened again and judged as anything else
      continue;
    }
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0) throw PosixError(context, errno);
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) throw PosixError(context, ELOOP);
      const std::string text = ReadLinkAt(fd.Get(), context);
      if (text[0] == '/') {
        const std::string prefix = rootText == "/" ? rootText : rootText + "/";
        if (text.compare(0, prefix.size(), prefix) != 0 && text != rootText) {
          throw Outside(context, rootText);
        }
        stack.clear();
        PushComponents(text.substr(std::min(prefix.size(), text.size())), 0, "/", todo);
        if (todo.empty()) throw PosixError(context, EISDIR);
      } else {
        PushComponents(text, 0, "/", todo);
      }
      continue;
    }
    if (last) {
      if (S_ISDIR(st.st_mode)) throw PosixError(context, EISDIR);
      name = part;
      return TFd(::fcntl(current(), F_DUPFD_CLOEXEC, 0));
    }
    if (!S_ISDIR(st.st_mode)) throw PosixError(context, ENOTDIR);
    stack.push_back(std::move(fd));
  }
  throw PosixError(context, EISDIR);
}

// The target's directory opened beneath the confinement, and the target's
// name in it. openat2 keeps the common case to one call; what it cannot
// take (an absolute link, a missing directory, a link at the end, a kernel
// without it) goes the walk.
TFd OpenTargetBeneath(const TConfinement& confine, const std::string& target, std::string& name,
                      std::string& finalPath, const std::string& context) {
  const std::string top =
      confine.Top.empty() || confine.Top.back() == '/' ? confine.Top : confine.Top + "/";
  std::string root = confine.Root;
  if (!root.empty() && root.back() == '/') root.pop_back();
  if (root.compare(0, top.size(), top) != 0 && root + "/" != top) throw Outside(context, root);
  if (target.compare(0, root.size() + 1, root + "/") != 0) throw Outside(context, root);
  TFd topFd(::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (topFd.Get() < 0) throw PosixError(context, errno);
  const std::string rootRel = root.size() >= top.size() ? root.substr(top.size()) : "";
  TFd rootFd = OpenRootBeneath(topFd.Get(), rootRel, context, root);
  const std::string rel = target.substr(root.size() + 1);

  const size_t slash = rel.rfind('/');
  const std::string relDir = slash == std::string::npos ? "" : rel.substr(0, slash);
  const std::string relName = slash == std::string::npos ? rel : rel.substr(slash + 1);
  if (!relName.empty() && relName != "." && relName != "..") {
    TFd dir(relDir.empty() ? ::fcntl(rootFd.Get(), F_DUPFD_CLOEXEC, 0)
                           : OpenAt2(rootFd.Get(), relDir, O_PATH | O_DIRECTORY,
                                     RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS));
    struct stat st;
    if (dir.Get() >= 0 && (::fstatat(dir.Get(), relName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0
                               ? errno == ENOENT
                               : !S_ISLNK(st.st_mode))) {
      name = relName;
      finalPath = target;
      return dir;
    }
  }
  // The root's real path only matters to the walk (absolute link texts are
  // judged by it): the common case above goes without resolving it.
  const std::string rootText = ResolveLinkChain(root, true);
  TFd dir = WalkBeneath(rootFd.Get(), rootText, rel, name, context);
  finalPath = target;  // as the client named it; the replaced file may lie elsewhere beneath
  return dir;
}

void SplitTarget(const std::string& path, std::string& dir, std::string& name) {
  const size_t slash = path.rfind('/');
  dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool ConfinementEnforced() {
  return true;
}

TFileReplacement TFileReplacement::Begin(const std::string& target, const TConfinement* confine) {
  TFileReplacement r;
  struct stat st;
  std::string final = target;
  if (confine != nullptr) {
    // Every step from the confinement's root on is taken through a
    // descriptor, so a directory swapped for a link after the path was
    // judged cannot lead the write out.
    const std::string context = "Cannot create file " + target;
    r.dir_ = OpenTargetBeneath(*confine, target, r.name_, final, context).Release();
  } else {
    // A link at the end is replaced where it leads, as a write through it
    // would.
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      const std::string resolved = ResolveLinkChain(target, true);
      if (!resolved.empty()) final = resolved;
    }
    SplitTarget(final, r.dirPath_, r.name_);
    r.dir_ = RetryOpenAt(AT_FDCWD, r.dirPath_, O_RDONLY | O_DIRECTORY);
    if (r.dir_ < 0) throw PosixError("Cannot create file " + final, errno);
  }
  const std::string context = "Cannot create file " + final;
  r.target_ = final;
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
