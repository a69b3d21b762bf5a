/*
 * Places named pipes in the temp directory and creates and opens them. Each failure throws
 * PosixError carrying errno.
 */
#include "platform/Fifo.h"
#include "platform/posix/PosixError.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/Env.h"

namespace korvid::platform {

std::string FifoPath(const std::string& name) {
  std::string dir = TempDirectory();
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + name;
}

void CreateFifo(const std::string& path) {
  // Mode 0600 limits the FIFO to its owner. An existing path fails with EEXIST.
  if (::mkfifo(path.c_str(), 0600) != 0) throw PosixError("Cannot create FIFO " + path, errno);
}

TNativeHandle OpenFifoForRead(const std::string& path) {
  int fd;
  do {
    // With O_NONBLOCK the read end opens without waiting for a writer to appear.
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw PosixError("Cannot open FIFO " + path, errno);
  return fd;
}

}  // namespace korvid::platform
