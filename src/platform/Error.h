// The OS layer's one error type: what failed, on which path, the portable kind
// of failure and the system's own text. The layer turns the system's error
// numbers into an EOSError at its edge; nothing above it sees them.
#pragma once

#include <stdexcept>
#include <string>

namespace korvid::platform {

// What kind of failure the system reported, as far as callers tell them apart.
enum class KOSErrorKind {
  NotFound,         // the file, directory or program does not exist
  Exists,           // something already exists where a new one was to be made
  SharingConflict,  // another process holds the file (a lock that was refused)
  AccessDenied,     // permissions, a read-only file system
  NotADirectory,    // a component of the path is not a directory
  OutsideRoot,      // a link would lead a confined call out of its directory
  Other,
};

class EOSError : public std::runtime_error {
 public:
  // `context` names the operation and its path; the message becomes
  // "<context>: <systemText>". `systemCode` is the system's own number for
  // the failure, kept for diagnostic logs only.
  EOSError(const std::string& context, KOSErrorKind kind, std::string systemText,
           int systemCode = 0)
      : std::runtime_error(context + ": " + systemText),
        kind_(kind),
        systemText_(std::move(systemText)),
        systemCode_(systemCode) {}

  KOSErrorKind Kind() const { return kind_; }
  // The system's description of the failure ("No such file or directory").
  const std::string& SystemText() const { return systemText_; }
  // The system's number for the failure; only for logs and the platform's tests.
  int SystemCode() const { return systemCode_; }

 private:
  KOSErrorKind kind_;
  std::string systemText_;
  int systemCode_;
};

}  // namespace korvid::platform
