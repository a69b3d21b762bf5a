// The time-stamp pair that travels on the wire: days since 1 January of year 1
// (that day is day 1) and milliseconds since midnight, both in local time.
#pragma once

#include <cstdint>
#include <string>

namespace korvid::client {

struct TTimeStamp {
  int32_t Date = 0;
  int32_t Time = 0;
  bool operator==(const TTimeStamp&) const = default;
};

inline constexpr int64_t kMsPerDay = 86400000;
// The day number of 1 January 1970 in the pair's count.
inline constexpr int64_t kUnixEpochDay = 719163;

// Milliseconds since 1970-01-01 00:00 of a local wall-clock time <-> the pair.
TTimeStamp TimeStampFromLocalMs(int64_t localMs);
int64_t LocalMsFromTimeStamp(TTimeStamp stamp);
// Date above 0 and time within the day.
bool IsValidTimeStamp(TTimeStamp stamp);

// A file's last-write time (ns since 1970 UTC) <-> the pair in this machine's
// local time. Sub-millisecond parts are cut off, so that a file stamped from a
// pair reads back as that pair.
TTimeStamp TimeStampFromFileTime(int64_t mtimeNs);
int64_t FileTimeFromTimeStamp(TTimeStamp stamp);

// "YYYY-MM-DD HH:MM" or, with seconds, "YYYY-MM-DD HH:MM:SS".
std::string FormatTimeStamp(TTimeStamp stamp, bool withSeconds = false);

}  // namespace korvid::client
