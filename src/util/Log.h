// The operator's log: time-stamped lines (ISO 8601, UTC, milliseconds) on
// standard error, or appended to a file. Any thread may write; lines are
// never interleaved. The console's own output (standard output) is separate.
//
// Nothing secret goes into the log: no password, hash or challenge answer.
// Texts that come from a client (session names, paths) pass through
// LogQuote, so control bytes cannot forge lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvid::util {

class TLog {
 public:
  // Sends later lines to `path` (appended, created when missing); an empty
  // path means standard error. Returns false with `error` set when the file
  // cannot be opened; the log then stays where it was.
  static bool Open(const std::string& path, std::string* error = nullptr);
  // Opens the same file again (after an outside rotation). No-op on stderr.
  static bool Reopen(std::string* error = nullptr);
  // Verbose lines (programs started, ...) are written only when enabled.
  static void SetVerbose(bool on);
  static bool Verbose();

  // Writes one line: "<timestamp> <text>" in one write. A line end is
  // added; line ends in `text` become blanks, other control bytes \xHH, and
  // a text longer than kMaxLogText is cut.
  static void Write(std::string_view text);
  static void WriteVerbose(std::string_view text);

  // Back to standard error, closing the file.
  static void Close();
};

// While it lives, every line this thread writes starts with `label` (the
// peer of a connection, say) and a blank. The inner of nested scopes wins.
class TLogScope {
 public:
  explicit TLogScope(std::string label);
  ~TLogScope();
  TLogScope(const TLogScope&) = delete;
  TLogScope& operator=(const TLogScope&) = delete;
  // The label of this thread's innermost scope; empty outside any.
  static const std::string& Current();

 private:
  std::string previous_;
};

// Longest text of one log line; the rest is dropped with a note of its size.
inline constexpr size_t kMaxLogText = 2048;

// A client text made safe for one log line: printable ASCII and valid UTF-8
// stay, every other byte (controls, C1 controls, broken UTF-8) becomes \xHH;
// the result is quoted. With `max`, the text is cut after `max` bytes and a
// note tells how many were dropped.
std::string LogQuote(std::string_view text);
std::string LogQuote(std::string_view text, size_t max);
// The same without the quotes and without escaping '"' and '\\': for
// texts shown on their own (the console's client list).
std::string LogSafe(std::string_view text, size_t max);

// "2026-12-13T12:47:40.123Z" for the given instant (seconds and milliseconds
// since 1970-01-01 UTC).
std::string FormatUtcTimestamp(long long sec, int msec);

}  // namespace korvid::util
