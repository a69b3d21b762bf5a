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

std::string LogQuote(std::string_view text) {
  std::string out = "\"";
  static const char kHex[] = "0123456789abcdef";
  auto escape = [&](unsigned char c) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
  };
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f) {
      if (c == '"' || c == '\\') out += '\\';
      out += char(c);
      ++i;
      continue;
    }
    // Keep a well-formed multi-byte UTF-8 sequence (no overlongs, no
    // surrogates); escape anything else byte by byte.
    size_t n = c >= 0xc2 && c <= 0xdf   ? 2
               : c >= 0xe0 && c <= 0xef ? 3
               : c >= 0xf0 && c <= 0xf4 ? 4
                                        : 0;
    bool ok = n != 0 && i + n <= text.size();
    for (size_t k = 1; ok && k < n; ++k)
      ok = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
    if (ok && n >= 3) {
      const auto c1 = static_cast<unsigned char>(text[i + 1]);
      if ((c == 0xe0 && c1 < 0xa0) || (c == 0xed && c1 >= 0xa0) || (c == 0xf0 && c1 < 0x90) ||
          (c == 0xf4 && c1 >= 0x90))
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
  out += '"';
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
  // One line per call, whatever the caller passed.
  for (char c : text) body += (c == '\n' || c == '\r') ? ' ' : c;
  body += '\n';
  TLogState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  // Stamped under the lock, so that the lines of all threads stand in the
  // order of their time stamps.
  const platform::TUtcTime now = platform::NowUtc();
  const std::string stamp = FormatUtcTimestamp(now.Sec, now.Nsec / 1000000);
  std::FILE* f = s.file ? s.file : stderr;
  std::fwrite(stamp.data(), 1, stamp.size(), f);
  std::fwrite(body.data(), 1, body.size(), f);
  std::fflush(f);
}

void TLog::WriteVerbose(std::string_view text) {
  if (Verbose()) Write(text);
}

}  // namespace korvid::util
