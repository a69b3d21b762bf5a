// Clock and time-zone conversions. Local time follows the system's zone rules
// for the date in question.
#pragma once

#include <cstdint>

namespace korvid::platform {

// A point in time as seconds and nanoseconds since 1970-01-01 00:00 UTC.
struct TUtcTime {
  int64_t Sec = 0;
  int32_t Nsec = 0;
};

// Calendar date and time of day, as shown by a clock.
struct TCivilTime {
  int32_t Year = 1970;
  int32_t Month = 1;  // 1..12
  int32_t Day = 1;    // 1..31
  int32_t Hour = 0;
  int32_t Minute = 0;
  int32_t Second = 0;
  int32_t Millisecond = 0;
};

TUtcTime NowUtc();
// The local time at the UTC instant.
TCivilTime UtcToLocal(const TUtcTime& utc);
// The UTC instant of a local time. A local time that falls into a gap or an
// overlap of a zone change is resolved as the system's mktime resolves it.
TUtcTime LocalToUtc(const TCivilTime& local);

}  // namespace korvid::platform
