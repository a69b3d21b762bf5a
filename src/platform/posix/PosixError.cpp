#include "platform/posix/PosixError.h"

#include <cerrno>
#include <cstring>

namespace korvid::platform {

std::string SystemErrorText(int err) {
  return std::strerror(err);
}

EOSErrorKind KindOfErrno(int err) {
  switch (err) {
    case ENOENT:
      return EOSErrorKind::NotFound;
    case EEXIST:
      return EOSErrorKind::Exists;
    case EACCES:
    case EPERM:
    case EROFS:
      return EOSErrorKind::AccessDenied;
    case ENOTDIR:
      return EOSErrorKind::NotADirectory;
    default:
      return EOSErrorKind::Other;
  }
}

EOSError PosixError(const std::string& context, int err) {
  return EOSError(context, KindOfErrno(err), SystemErrorText(err), err);
}

EOSError LockError(const std::string& context, int err) {
  if (err == EWOULDBLOCK) {
    return EOSError(context, EOSErrorKind::SharingConflict, SystemErrorText(err), err);
  }
  return PosixError(context, err);
}

}  // namespace korvid::platform
