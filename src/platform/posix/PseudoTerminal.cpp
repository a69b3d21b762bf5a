/*
 * Opens a pseudo-terminal: the master is held as Output and, duplicated, as Input, and the slave,
 * opened by its name, as Child. The window size is set on the master, and echo is turned off on
 * the slave so text written in does not come back out.
 */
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
  TPseudoTerminal terminal;
  // O_NOCTTY keeps either side from becoming the controlling terminal of this process.
  terminal.Output.Reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!terminal.Output.Valid()) throw PosixError("Cannot open a pseudo-terminal", errno);
  const int master = static_cast<int>(terminal.Output.Get());
  char name[128] = "";
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
      ::ptsname_r(master, name, sizeof name) != 0) {
    throw PosixError("Cannot open a pseudo-terminal", errno);
  }
  terminal.Name = name;
  terminal.Child.Reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!terminal.Child.Valid()) throw PosixError(std::string("Cannot open ") + name, errno);
  terminal.Input.Reset(::fcntl(master, F_DUPFD_CLOEXEC, 0));
  if (!terminal.Input.Valid()) {
    throw PosixError(std::string("Cannot duplicate the master of ") + name, errno);
  }
  struct winsize ws {};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  if (::ioctl(master, TIOCSWINSZ, &ws) != 0) {
    throw PosixError("Cannot set the window size of " + std::string(name), errno);
  }
  const int child = static_cast<int>(terminal.Child.Get());
  struct termios tio {};
  if (::tcgetattr(child, &tio) == 0) {
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    // Clearing OPOST passes output bytes unchanged, e.g. a newline is not turned into carriage
    // return plus newline.
    if (rawOutput) tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    ::tcsetattr(child, TCSANOW, &tio);
  }
  return terminal;
}

}  // namespace korvid::platform
