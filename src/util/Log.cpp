#include "util/Log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "platform/Files.h"
#include "platform/Time.h"

namespace korvid::util {

namespace {

struct TLogState {
  std::mutex lock;
  std::FILE* file = nullptr;  // null: standard error
  std::string path;
  std::atomic<bool> verbose{false};
};

TLogState& State() {
  static TLogState* state = new TLogState;  // lives until the process ends
  return *state;
}

std::FILE* OpenAppend(const std::string& path, std::string* error) {
  try {
    return platform::OpenAppendStream(path);
  } catch (const platform::EOSError& e) {
    if (error) *error = "Cannot open log file " + path + ": " + e.SystemText();
    return nullptr;
  }
}

thread_local std::string tLabel;

}  // namespace

TLogScope::TLogScope(std::string label) : previous_(std::move(tLabel)) {
  tLabel = std::move(label);
}

TLogScope::~TLogScope() {
  tLabel = std::move(previous_);
}

const std::string& TLogScope::Current() {
  return tLabel;
}

std::string FormatUtcTimestamp(long long sec, int msec) {
  using namespace std::chrono;
  const sys_seconds tp{seconds{sec}};
  const sys_days day = floor<days>(tp);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{tp - day};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(ymd.year()),
                unsigned(ymd.month()), unsigned(ymd.day()), int(hms.hours().count()),
                int(hms.minutes().count()), int(hms.seconds().count()));
  std::string out(buf);
  char frac[8];
  std::snprintf(frac, sizeof frac, ".%03d", msec < 0 ? 0 : msec % 1000);
  out.insert(out.size() - 1, frac);
  return out;
}

namespace {

// Appends `text` to `out` with every byte that a terminal could act on
// escaped as \xHH: C0 controls, DEL, C1 controls (U+0080..U+009F) and bytes
// that are not part of well-formed UTF-8 (a terminal in an 8-bit mode takes
// 0x9b for a control sequence introducer). With `quote`, '"' and '\\' are
// escaped too.
void AppendEscaped(std::string& out, std::string_view text, bool quote) {
  static const char kHex[] = "0123456789abcdef";
  auto escape = [&](unsigned char c) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
  };
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f) {
      if (quote && (c == '"' || c == '\\')) out += '\\';
      out += char(c);
      ++i;
      continue;
    }
    // Keep a well-formed multi-byte UTF-8 sequence (no overlongs, no
    // surrogates, no C1 controls); escape anything else byte by byte.
    size_t n = c >= 0xc2 && c <= 0xdf   ? 2
               : c >= 0xe0 && c <= 0xef ? 3
               : c >= 0xf0 && c <= 0xf4 ? 4
                                        : 0;
    bool ok = n != 0 && i + n <= text.size();
    for (size_t k = 1; ok && k < n; ++k)
      ok = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
    if (ok) {
      const auto c1 = static_cast<unsigned char>(text[i + 1]);
      if ((c == 0xc2 && c1 < 0xa0) || (c == 0xe0 && c1 < 0xa0) || (c == 0xed && c1 >= 0xa0) ||
          (c == 0xf0 && c1 < 0x90) || (c == 0xf4 && c1 >= 0x90))
        ok = false;
    }
    if (ok) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      escape(c);
      ++i;
    }
  }
}

// Cuts `text` to at most `max` bytes without splitting a UTF-8 sequence;
// `cut` receives how many bytes were dropped.
std::string_view CutText(std::string_view text, size_t max, size_t& cut) {
  cut = 0;
  if (text.size() <= max) return text;
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  cut = text.size() - end;
  return text.substr(0, end);
}

void AppendCutNote(std::string& out, size_t cut) {
  if (cut) out += "... (" + std::to_string(cut) + " more bytes)";
}

}  // namespace

std::string LogQuote(std::string_view text) {
  std::string out = "\"";
  AppendEscaped(out, text, true);
  out += '"';
  return out;
}

std::string LogQuote(std::string_view text, size_t max) {
  size_t cut = 0;
  std::string out = LogQuote(CutText(text, max, cut));
  AppendCutNote(out, cut);
  return out;
}

std::string LogSafe(std::string_view text, size_t max) {
  size_t cut = 0;
  std::string out;
  AppendEscaped(out, CutText(text, max, cut), false);
  AppendCutNote(out, cut);
  return out;
}

bool TLog::Open(const std::string& path, std::string* error) {
  TLogState& s = State();
  std::FILE* f = nullptr;
  if (!path.empty() && !(f = OpenAppend(path, error))) return false;
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.file) std::fclose(s.file);
  s.file = f;
  s.path = path;
  return true;
}

bool TLog::Reopen(std::string* error) {
  TLogState& s = State();
  std::string path;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    path = s.path;
  }
  if (path.empty()) return true;
  return Open(path, error);
}

void TLog::Close() {
  Open("");
}

void TLog::SetVerbose(bool on) {
  State().verbose = on;
}
bool TLog::Verbose() {
  return State().verbose;
}

void TLog::Write(std::string_view text) {
  std::string body = " ";
  if (!tLabel.empty()) {
    body += tLabel;
    body += ' ';
  }
  // One line per call, whatever the caller passed: line ends become blanks,
  // other control bytes are escaped, and the line is cut at a length that
  // no message of the server itself reaches.
  size_t cut = 0;
  std::string flat(CutText(text, kMaxLogText, cut));
  for (char& c : flat) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  AppendEscaped(body, flat, false);
  AppendCutNote(body, cut);
  body += '\n';
  TLogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  // Stamped under the lock, so that the lines of all threads stand in the
  // order of their time stamps. The line goes out in one write: another
  // writer on the same terminal (the console) cannot land inside it.
  const platform::TUtcTime now = platform::NowUtc();
  std::string line = FormatUtcTimestamp(now.Sec, now.Nsec / 1000000);
  line += body;
  std::FILE* f = s.file ? s.file : stderr;
  std::fwrite(line.data(), 1, line.size(), f);
  std::fflush(f);
}

void TLog::WriteVerbose(std::string_view text) {
  if (Verbose()) Write(text);
}

}  // namespace korvid::util
