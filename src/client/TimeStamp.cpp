/*
 * Converts between the wire time-stamp pair (a day number in which 1970-01-01 is kUnixEpochDay,
 * plus milliseconds within the day) and both local wall-clock milliseconds and file times in UTC
 * nanoseconds. Integer calendar arithmetic in DaysFromCivil and CivilFromDays turns dates into day
 * counts and back, with floor division so that times before 1970 land on the right day. The
 * platform's UtcToLocal and LocalToUtc do the time-zone step, and FormatTimeStamp reuses the
 * calendar code for display.
 */
#include "client/TimeStamp.h"

#include <cstdio>

#include "platform/Time.h"

namespace korvid::client {

namespace {
int64_t FloorDiv(int64_t a, int64_t b) {
  // Rounds toward negative infinity, unlike C++ '/', e.g. FloorDiv(-1, 1000) is -1 where -1 / 1000
  // is 0.
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Civil date of a day count relative to 1970-01-01 (proleptic Gregorian).
void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  // Works in 400-year eras with months counted from March (mp 0 is March), so a leap day falls
  // last in its counted year; the final step moves January and February into the following civil
  // year.
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  if (m <= 2) ++y;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // January and February count as the end of the previous year, mirroring CivilFromDays, so the
  // two functions invert each other.
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}
}  // namespace

TTimeStamp TimeStampFromLocalMs(int64_t localMs) {
  // Floor division keeps Time within 0..kMsPerDay-1 before 1970: -1 ms gives Date kUnixEpochDay -
  // 1 and Time 86399999.
  const int64_t days = FloorDiv(localMs, kMsPerDay);
  return TTimeStamp{static_cast<int32_t>(days + kUnixEpochDay),
                    static_cast<int32_t>(localMs - days * kMsPerDay)};
}

int64_t LocalMsFromTimeStamp(TTimeStamp stamp) {
  return (static_cast<int64_t>(stamp.Date) - kUnixEpochDay) * kMsPerDay + stamp.Time;
}

bool IsValidTimeStamp(TTimeStamp stamp) {
  // Refuses the default pair {0, 0} and any Time reaching a full day.
  return stamp.Date > 0 && stamp.Time >= 0 && stamp.Time < kMsPerDay;
}

TTimeStamp TimeStampFromFileTime(int64_t mtimeNs) {
  // Nanoseconds are floored to whole milliseconds, then split into seconds and the millisecond
  // rest, e.g. 1500999999 ns gives 1500 ms, sec 1 and 500 ms; the local civil time is then counted
  // back into the pair.
  const int64_t utcMs = FloorDiv(mtimeNs, 1000000);
  const int64_t sec = FloorDiv(utcMs, 1000);
  platform::TCivilTime civil =
      platform::UtcToLocal({sec, static_cast<int32_t>((utcMs - sec * 1000) * 1000000)});
  const int64_t days = DaysFromCivil(civil.Year, civil.Month, civil.Day);
  return TTimeStamp{
      static_cast<int32_t>(days + kUnixEpochDay),
      ((civil.Hour * 60 + civil.Minute) * 60 + civil.Second) * 1000 + civil.Millisecond};
}

int64_t FileTimeFromTimeStamp(TTimeStamp stamp) {
  int64_t y;
  int m, d;
  CivilFromDays(static_cast<int64_t>(stamp.Date) - kUnixEpochDay, y, m, d);
  platform::TCivilTime civil;
  civil.Year = static_cast<int32_t>(y);
  civil.Month = m;
  civil.Day = d;
  // Time is split into clock fields, e.g. 3723004 ms gives 01:02:03.004; the result carries whole
  // milliseconds only.
  civil.Hour = stamp.Time / 3600000;
  civil.Minute = stamp.Time / 60000 % 60;
  civil.Second = stamp.Time / 1000 % 60;
  civil.Millisecond = stamp.Time % 1000;
  platform::TUtcTime utc = platform::LocalToUtc(civil);
  return utc.Sec * 1000000000 + utc.Nsec;
}

std::string FormatTimeStamp(TTimeStamp stamp, bool withSeconds) {
  int64_t y;
  int m, d;
  CivilFromDays(static_cast<int64_t>(stamp.Date) - kUnixEpochDay, y, m, d);
  // Milliseconds are dropped, not rounded, in both layouts.
  const int64_t secs = stamp.Time / 1000;
  char buf[64];
  if (withSeconds) {
    std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d %02lld:%02lld:%02lld",
                  static_cast<long long>(y), m, d, static_cast<long long>(secs / 3600),
                  static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
  } else {
    std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d %02lld:%02lld", static_cast<long long>(y), m,
                  d, static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60));
  }
  return buf;
}

}  // namespace korvid::client
