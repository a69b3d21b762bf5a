/*
 * Converts between the system clock's UTC seconds and nanoseconds and local civil time, using the
 * C library's time-zone rules.
 */
#include "platform/Time.h"

#include <time.h>

namespace korvid::platform {

TUtcTime NowUtc() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return TUtcTime{static_cast<int64_t>(ts.tv_sec), static_cast<int32_t>(ts.tv_nsec)};
}

TCivilTime UtcToLocal(const TUtcTime& utc) {
  time_t t = static_cast<time_t>(utc.Sec);
  struct tm tm {};
  ::localtime_r(&t, &tm);
  TCivilTime out;
  out.Year = tm.tm_year + 1900;
  out.Month = tm.tm_mon + 1;
  out.Day = tm.tm_mday;
  out.Hour = tm.tm_hour;
  out.Minute = tm.tm_min;
  // A leap second (tm_sec 60) is clamped to 59.
  out.Second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
  // For example, 123456789 ns becomes 123 ms.
  out.Millisecond = utc.Nsec / 1000000;
  return out;
}

TUtcTime LocalToUtc(const TCivilTime& local) {
  struct tm tm {};
  tm.tm_year = local.Year - 1900;
  tm.tm_mon = local.Month - 1;
  tm.tm_mday = local.Day;
  tm.tm_hour = local.Hour;
  tm.tm_min = local.Minute;
  tm.tm_sec = local.Second;
  // tm_isdst of -1 lets mktime decide whether daylight saving time applies.
  tm.tm_isdst = -1;
  time_t t = ::mktime(&tm);
  return TUtcTime{static_cast<int64_t>(t), local.Millisecond * 1000000};
}

}  // namespace korvid::platform
