// The error path of the remote methods. Services throw ERemoteError with a
// code and a text; the method table catches it once for every method that
// follows the last-error convention (RecordingErrors), records it where
// GetLastError finds it and returns the method's failure value: false, an
// empty text, a null array or no stream. Out parameters keep what the method
// had put into them. Any other std::exception is recorded as code 9 with its
// own message.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace korvid {

// Error codes of the remote error convention.
enum : int32_t {
  kErrNotFound = 4,
  kErrDirNotFound = 5,
  kErrRestricted = 6,
  kErrCannotStart = 7,
  kErrProgramFailed = 8,
  kErrOther = 9,
  kErrTranslation = 11,
  kErrGDBLastError = 16,
  kErrFileNotDeleted = 17,
  kErrDirNotDeleted = 18,
};

namespace methods {

// A remote method's failure: its text, and the code it records (none: the
// recorded code stays as it was).
class ERemoteError : public std::runtime_error {
 public:
  ERemoteError(int32_t code, const std::string& text) : std::runtime_error(text), code_(code) {}
  // A failure that records its text and leaves the recorded code unchanged.
  static ERemoteError TextOnly(const std::string& text) { return ERemoteError(text); }

  std::optional<int32_t> Code() const { return code_; }

 private:
  explicit ERemoteError(const std::string& text) : std::runtime_error(text) {}

  std::optional<int32_t> code_;
};

// The place a session's last error is kept: the text and code GetLastError
// reports. Nothing clears them. A service that records a failure and still
// carries on writes here; everything else throws ERemoteError.
class TLastError {
 public:
  TLastError(std::string& text, int32_t& code) : text_(&text), code_(&code) {}

  void Record(const std::string& text, int32_t code) {
    *text_ = text;
    *code_ = code;
  }
  void Record(const ERemoteError& e) {
    *text_ = e.what();
    if (e.Code()) *code_ = *e.Code();
  }
  const std::string& Text() const { return *text_; }
  int32_t Code() const { return *code_; }

 private:
  std::string* text_;
  int32_t* code_;
};

// Runs one remote method under the last-error convention: an ERemoteError is
// recorded as it is, any other std::exception with code 9; the result is then
// the method's failure value R().
template <class R, class F>
R RunRecordingErrors(TLastError last, F&& call) {
  try {
    return call();
  } catch (const ERemoteError& e) {
    last.Record(e);
  } catch (const std::exception& e) {
    last.Record(e.what(), kErrOther);
  }
  return R();
}

}  // namespace methods
}  // namespace korvid
