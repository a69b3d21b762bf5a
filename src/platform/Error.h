// The OS layer's one error type: what failed, on which path, and the system text.
#pragma once

#include <stdexcept>
#include <string>

namespace korvid::platform {

// The system's text for an error number (strerror on POSIX).
std::string SystemErrorText(int code);

class EOSError : public std::runtime_error {
 public:
  // `context` names the operation and its path; the message becomes
  // "<context>: <system text>".
  EOSError(const std::string& context, int code)
      : std::runtime_error(context + ": " + SystemErrorText(code)), code_(code) {}
  int Code() const { return code_; }

 private:
  int code_;
};

}  // namespace korvid::platform
