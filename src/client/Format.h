// Text for people and for command lines: sizes, transfer rates, progress
// lines and argument quoting.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvid::client {

// 1023 -> "1023", 1536 -> "1.5K", 10485760 -> "10M"; binary units K M G T P,
// one decimal below 10, whole numbers above.
std::string HumanSize(int64_t bytes);
// Bytes per second over `seconds`, e.g. "12.5M/s"; "-" when no time passed.
std::string HumanRate(int64_t bytes, double seconds);

// One argument quoted so that the Windows command-line rules (double quotes
// group; backslashes are literal except before a double quote) give it back.
std::string QuoteArgument(const std::string& arg);
// The arguments quoted and joined with blanks.
std::string JoinArguments(const std::vector<std::string>& args);

struct TProgress {
  int64_t BytesDone = 0;
  int64_t BytesTotal = 0;
  int64_t FilesDone = 0;
  int64_t FilesTotal = 0;
  double Seconds = 0;
};
// A one-line progress report of at most `width` characters, e.g.
// " 45% [#########           ] 12M/27M 120/2000 files 45M/s".
std::string ProgressLine(const TProgress& progress, int width);

}  // namespace korvid::client
