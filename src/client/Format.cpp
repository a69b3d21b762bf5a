/*
 * Formats text for the user: byte sizes in binary units, transfer rates, Windows-style quoting of
 * command arguments, and a one-line progress display fitted to a terminal width. The progress line
 * is built from HumanSize and HumanRate.
 */
#include "client/Format.h"

#include <cmath>
#include <cstdio>

#include "platform/WindowsCommandLine.h"

namespace korvid::client {

// Example: 1536 gives "1.5K"; 10485760 gives "10M"; 1048500 is 1023.93K, which rounds to 1024 and
// so prints "1.0M". Negative values and values under 1024 print as plain digits, and the unit
// stops at E.
std::string HumanSize(int64_t bytes) {
  if (bytes < 0) return std::to_string(bytes);
  if (bytes < 1024) return std::to_string(bytes);
  static const char kUnits[] = "KMGTPE";
  double value = static_cast<double>(bytes);
  int unit = -1;
  while (value >= 1024 && unit < 5) {
    value /= 1024;
    ++unit;
  }
  char buf[32];
  // The cut is at 9.95 because anything from there on would print as "10.0".
  if (value < 9.95) {
    std::snprintf(buf, sizeof buf, "%.1f%c", value, kUnits[unit]);
  } else if (std::lround(value) < 1024 || unit == 5) {
    std::snprintf(buf, sizeof buf, "%ld%c", std::lround(value), kUnits[unit]);
  } else {
    // 1023.6K rounds to 1024K: the next unit reads better.
    std::snprintf(buf, sizeof buf, "1.0%c", kUnits[unit + 1]);
  }
  return buf;
}

// The rate is truncated to whole bytes per second; a non-positive time prints "-".
std::string HumanRate(int64_t bytes, double seconds) {
  if (seconds <= 0) return "-";
  return HumanSize(static_cast<int64_t>(static_cast<double>(bytes) / seconds)) + "/s";
}

std::string QuoteArgument(const std::string& arg) {
  return platform::QuoteWindowsCommandLine({arg});
}

std::string JoinArguments(const std::vector<std::string>& args) {
  return platform::QuoteWindowsCommandLine(args);
}

// Percent comes from bytes, else from files, else is 100, and is clamped to 0..100. The bar takes
// the width left after one spare column, the head, " [" plus "]" and the tail. Example: width 80,
// head " 42%" and a 30-character tail leave 42 columns, 17 of them filled. The bar is dropped
// below 10 columns, and the line is cut to width - 1.
std::string ProgressLine(const TProgress& p, int width) {
  int percent = 100;
  if (p.BytesTotal > 0) {
    percent = static_cast<int>(p.BytesDone * 100 / p.BytesTotal);
  } else if (p.FilesTotal > 0) {
    percent = static_cast<int>(p.FilesDone * 100 / p.FilesTotal);
  }
  if (percent > 100) percent = 100;
  if (percent < 0) percent = 0;
  char head[8];
  std::snprintf(head, sizeof head, "%3d%%", percent);
  // Appended piece by piece: GCC 12 misreports operator+ chains at -O3.
  std::string tail;
  tail.append(" ").append(HumanSize(p.BytesDone)).append("/").append(HumanSize(p.BytesTotal));
  if (p.FilesTotal > 1) {
    tail.append(" ").append(std::to_string(p.FilesDone)).append("/");
    tail.append(std::to_string(p.FilesTotal)).append(" files");
  }
  tail.append(" ").append(HumanRate(p.BytesDone, p.Seconds));
  const int barWidth =
      width - 1 - static_cast<int>(std::string(head).size()) - 3 - static_cast<int>(tail.size());
  std::string line = head;
  if (barWidth >= 10) {
    const int filled = barWidth * percent / 100;
    line.append(" [").append(filled, '#').append(barWidth - filled, ' ').append("]");
  }
  line += tail;
  if (width > 0 && static_cast<int>(line.size()) > width - 1) line.resize(width - 1);
  return line;
}

}  // namespace korvid::client
