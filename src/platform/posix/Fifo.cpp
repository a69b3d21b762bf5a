#include "platform/Fifo.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace korvid::platform {

std::string TempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  if (dir && *dir) return dir;
  return "/tmp";
}

TNativeHandle OpenFifoForWrite(const std::string& path, int& errorCode) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    errorCode = errno;
    return kNoHandle;
  }
  errorCode = 0;
  return fd;
}

void CreateFifo(const std::string& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) throw EOSError("Cannot create FIFO " + path, errno);
}

TNativeHandle OpenFifoForRead(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw EOSError("Cannot open FIFO " + path, errno);
  return fd;
}

int64_t WriteSome(TNativeHandle handle, const void* buf, int64_t count, int& errorCode) {
  // A FIFO whose reader has gone would raise SIGPIPE and end the server: block
  // the signal on this thread for the write and discard one that became pending.
  sigset_t pipeSet, oldSet;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  sigset_t pendingBefore;
  sigemptyset(&pendingBefore);
  sigpending(&pendingBefore);
  bool wasPending = sigismember(&pendingBefore, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);
  ssize_t n;
  do {
    n = ::write(static_cast<int>(handle), buf, static_cast<size_t>(count));
  } while (n < 0 && errno == EINTR);
  errorCode = n < 0 ? errno : 0;
  if (n < 0 && errorCode == EPIPE && !wasPending) {
    struct timespec zero = {0, 0};
    while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);
  return n < 0 ? -1 : n;
}

bool KillProcessById(int64_t pid) {
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

}  // namespace korvid::platform
