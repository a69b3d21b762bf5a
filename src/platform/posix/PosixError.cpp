/*
 * Turns errno values into EOSError: KindOfErrno picks the portable kind, PosixError adds the
 * context and strerror text, and LockError reads EWOULDBLOCK as a sharing conflict.
 */
#include "platform/posix/PosixError.h"

#include <cerrno>
#include <cstring>

namespace korvid::platform {

std::string SystemErrorText(int err) {
  return std::strerror(err);
}

KOSErrorKind KindOfErrno(int err) {
  switch (err) {
    case ENOENT:
      return KOSErrorKind::NotFound;
    case EEXIST:
      return KOSErrorKind::Exists;
    case EACCES:
    // EPERM and EROFS count as denied access too, so a read-only mount reads like a refused
    // permission.
    case EPERM:
    case EROFS:
      return KOSErrorKind::AccessDenied;
    case ENOTDIR:
      return KOSErrorKind::NotADirectory;
    default:
      return KOSErrorKind::Other;
  }
}

EOSError PosixError(const std::string& context, int err) {
  return EOSError(context, KindOfErrno(err), SystemErrorText(err), err);
}

EOSError LockError(const std::string& context, int err) {
  if (err == EWOULDBLOCK) {
    return EOSError(context, KOSErrorKind::SharingConflict, SystemErrorText(err), err);
  }
  return PosixError(context, err);
}

}  // namespace korvid::platform
