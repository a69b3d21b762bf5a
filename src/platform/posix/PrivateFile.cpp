/*
 * Writes files only their owner may read or write. WritePrivateFile creates or truncates,
 * CreatePrivateFile creates only when nothing is at the path, and both share one write loop that
 * closes the descriptor on every path.
 */
#include "platform/PrivateFile.h"
#include "platform/posix/PosixError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace korvid::platform {

namespace {

void WriteAllAndClose(int fd, const std::string& path, const std::string& data) {
  auto fail = [&](const char* what) {
    int e = errno;
    ::close(fd);
    throw PosixError(what + path, e);
  };
  // The open mode 0600 only applies to a new file; a file that WritePrivateFile truncates keeps
  // its old mode unless it is set here.
  if (::fchmod(fd, 0600) != 0) fail("Cannot set permissions of ");
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    // An interrupted write is retried; a short write only advances off, e.g. 3 of 10 bytes leaves
    // off at 3.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("Cannot write ");
    off += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) throw PosixError("Cannot write " + path, errno);
}

int OpenRetried(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

void WritePrivateFile(const std::string& path, const std::string& data) {
  int fd = OpenRetried(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) throw PosixError("Cannot create " + path, errno);
  WriteAllAndClose(fd, path, data);
}

bool CreatePrivateFile(const std::string& path, const std::string& data) {
  int fd = OpenRetried(path, O_WRONLY | O_CREAT | O_EXCL);
  // An existing file is left untouched and reported as false, not thrown as an error.
  if (fd < 0 && errno == EEXIST) return false;
  if (fd < 0) throw PosixError("Cannot create " + path, errno);
  WriteAllAndClose(fd, path, data);
  return true;
}

}  // namespace korvid::platform
