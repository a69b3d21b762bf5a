/*
 * Opens files for reading or writing with optional creation, truncation and advisory flock locks,
 * and computes the modes of deployed files. TFile::Open turns TOpenOptions into open flags and
 * rejects directories. When SharingLocks is set it takes a non-blocking lock and truncates only
 * after that, so a file locked elsewhere is not emptied. Close and CloseFileHandle release a held
 * lock before closing the descriptor.
 */
#include "platform/OpenFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <utility>

#include "platform/OsPrimitives.h"
#include "platform/posix/PosixError.h"

namespace korvid::platform {

namespace {

uint32_t ProcessUmask() {
  // The mask is read once from /proc/self/status and cached, because umask() can only report the
  // mask by changing it. The field is octal, and 022 is used when no Umask line is found.
  static const uint32_t mask = [] {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("Umask:", 0) == 0)
        return static_cast<uint32_t>(std::stoul(line.substr(6), nullptr, 8));
    }
    return 022u;
  }();
  return mask;
}

std::string OpenContext(const std::string& path, const TOpenOptions& o) {
  // The last argument tells the message whether the open may create the file.
  return os::OpenFailureContext(path, o.Write, o.Creation != KCreation::OpenExisting);
}

int OpenFlags(const TOpenOptions& o) {
  // CreateNew adds O_CREAT and O_EXCL, OpenOrCreate only O_CREAT, and OpenExisting neither.
  // O_NOCTTY keeps a terminal device from becoming the controlling terminal.
  int flags = O_CLOEXEC | O_NOCTTY | (o.Write ? O_WRONLY : O_RDONLY);
  if (o.Creation == KCreation::CreateNew) flags |= O_CREAT | O_EXCL;
  if (o.Creation == KCreation::OpenOrCreate) flags |= O_CREAT;
  // Under a lock the file is emptied only once the lock is held.
  if (o.Write && o.Truncate && !o.SharingLocks) flags |= O_TRUNC;
  return flags;
}

}  // namespace

// A lock taken with flock belongs to the open file, which a child started
// meanwhile shares until its exec closes its copy of the descriptor. Given up
// explicitly it goes at once, whoever else still holds the file.
void os::CloseFileHandle(intptr_t handle, bool locked) {
  if (locked) ::flock(static_cast<int>(handle), LOCK_UN);
  ::close(static_cast<int>(handle));
}

TFile TFile::Open(const std::string& path, const TOpenOptions& options) {
  const std::string context = OpenContext(path, options);
  int fd;
  do {
    // NewFileMode applies only when the file is created, and the umask reduces it.
    fd = ::open(path.c_str(), OpenFlags(options), static_cast<mode_t>(options.NewFileMode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw PosixError(context, errno);
  TFile file(fd, path);
  struct stat st;
  // Opening a directory read-only succeeds, so a directory is refused here with EISDIR.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) throw PosixError(context, EISDIR);
  if (options.SharingLocks) {
    int rc;
    do {
      // LOCK_NB makes a lock held elsewhere fail at once as a LockError instead of waiting.
      // Writers take an exclusive lock and readers a shared one.
      rc = ::flock(fd, (options.Write ? LOCK_EX : LOCK_SH) | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) throw LockError(context, errno);
    file.locked_ = true;
    // The truncation that OpenFlags left out under a lock happens now that the lock is held.
    if (options.Write && options.Truncate && ::ftruncate(fd, 0) != 0) {
      throw PosixError(context, errno);
    }
  }
  if (!options.Write) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return file;
}

TFile TFile::StandardOutput() {
  int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) throw PosixError("Cannot use standard output", errno);
  return TFile(fd, "standard output");
}

int64_t TFile::Read(void* buf, int64_t count) {
  for (;;) {
    ssize_t n = ::read(static_cast<int>(handle_), buf, static_cast<size_t>(count));
    if (n >= 0) return n;
    if (errno != EINTR) throw PosixError("Cannot read file " + path_, errno);
  }
}

void TFile::Write(const void* buf, int64_t count) {
  const char* p = static_cast<const char*>(buf);
  while (count > 0) {
    ssize_t n = ::write(static_cast<int>(handle_), p, static_cast<size_t>(count));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw PosixError("Cannot write file " + path_, errno);
    p += n;
    count -= n;
  }
}

void TFile::SetMode(uint32_t mode) {
  if (::fchmod(static_cast<int>(handle_), static_cast<mode_t>(mode)) != 0) {
    throw PosixError("Cannot set the mode of " + path_, errno);
  }
}

void TFile::Close() {
  if (handle_ < 0) return;
  int fd = static_cast<int>(std::exchange(handle_, -1));
  // The lock is released explicitly before close; CloseFileHandle's comment gives the reason.
  if (std::exchange(locked_, false)) ::flock(fd, LOCK_UN);
  if (::close(fd) != 0 && errno != EINTR) throw PosixError("Cannot write file " + path_, errno);
}

uint32_t DeployedFileMode(bool program) {
  // With umask 022 this gives 0755 for programs and 0644 for other files; with umask 077 it gives
  // 0700 and 0600.
  return (program ? 0755u : 0644u) & ~ProcessUmask();
}

bool LooksLikeProgram(const void* data, int64_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  // A program is an ELF image or a script that begins with #!.
  if (size >= 4 && p[0] == 0x7f && p[1] == 'E' && p[2] == 'L' && p[3] == 'F') return true;
  return size >= 2 && p[0] == '#' && p[1] == '!';
}

}  // namespace korvid::platform
