#include "platform/PseudoTerminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/PosixError.h"

namespace korvid::platform {

TPseudoTerminal OpenPseudoTerminal(int rows, int cols, bool rawOutput) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) throw PosixError("Cannot open a pseudo-terminal", errno);
  int input = -1;
  int child = -1;
  char name[128] = "";
  try {
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0) {
      throw PosixError("Cannot open a pseudo-terminal", errno);
    }
    child = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (child < 0) throw PosixError(std::string("Cannot open ") + name, errno);
    input = ::fcntl(master, F_DUPFD_CLOEXEC, 0);
    if (input < 0) throw PosixError(std::string("Cannot duplicate the master of ") + name, errno);
    struct winsize ws {};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    if (::ioctl(master, TIOCSWINSZ, &ws) != 0) {
      throw PosixError("Cannot set the window size of " + std::string(name), errno);
    }
    struct termios tio {};
    if (::tcgetattr(child, &tio) == 0) {
      tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
      if (rawOutput) tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
      ::tcsetattr(child, TCSANOW, &tio);
    }
  } catch (...) {
    for (int fd : {master, input, child}) {
      if (fd >= 0) ::close(fd);
    }
    throw;
  }
  return TPseudoTerminal{master, input, child, name};
}

}  // namespace korvid::platform
