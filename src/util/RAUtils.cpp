/*
 * Converts between time-stamp pairs (day count, milliseconds of day), TDateTime fractions of days
 * since 1899-12-30, and civil dates. Civil conversions go through a day count since 1970-01-01,
 * shifted by kEpochOfDateTime. The local/UTC conversions chain these through the platform's zone
 * functions. The remaining helpers wrap error texts and the native-style ExtendedPath.
 */
#include "util/RAUtils.h"

#include <cmath>

#include "util/PathStyle.h"

namespace korvid::util {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
constexpr int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // The year is counted from March so that the leap day falls last; 400-year eras of 146097 days
  // make the arithmetic exact for negative years; 719468 moves the origin from 0000-03-01 to
  // 1970-01-01, so (1970, 1, 1) gives 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int32_t& y, int32_t& m, int32_t& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int32_t>(yoe + era * 400 + (m <= 2));
}

// Constant-initialised: other modules convert times during their own start-up.
constexpr int64_t kEpochOfDateTime = DaysFromCivil(1899, 12, 30);

}  // namespace

std::string FileErrorText(const platform::EOSError& error) {
  // A sharing conflict always gets this fixed text instead of the system's text.
  if (error.Kind() == platform::KOSErrorKind::SharingConflict) {
    return "The process cannot access the file because it is being used by another process";
  }
  return error.SystemText();
}

void DateTimeToTS(TDateTime value, int32_t& date, int32_t& time) {
  // Example: 1.5 gives ms 129600000, so date is 1 + 693594 = 693595 and time is 43200000.
  int64_t ms = std::llround(value * kMsPerDay);
  date = static_cast<int32_t>(ms / kMsPerDay + kDateDelta);
  time = static_cast<int32_t>(ms % kMsPerDay);
}

std::optional<TDateTime> TryTSToDateTime(int32_t date, int32_t time) {
  // Rejects a time outside a day and a date that is not positive; (693594, 0) gives 0.0.
  if (time < 0 || date <= 0 || time >= kMsPerDay) return std::nullopt;
  return (static_cast<double>(static_cast<int64_t>(date) - kDateDelta) * kMsPerDay + time) /
         kMsPerDay;
}

TDateTime TSToDateTime(int32_t date, int32_t time) {
  const std::optional<TDateTime> value = TryTSToDateTime(date, time);
  if (!value) throw EConvertError(InvalidTimeStampText(date, time));
  return *value;
}

TDateTime CivilToDateTime(const platform::TCivilTime& t) {
  int64_t days = DaysFromCivil(t.Year, t.Month, t.Day) - kEpochOfDateTime;
  int64_t ms =
      ((static_cast<int64_t>(t.Hour) * 60 + t.Minute) * 60 + t.Second) * 1000 + t.Millisecond;
  return (static_cast<double>(days) * kMsPerDay + static_cast<double>(ms)) / kMsPerDay;
}

platform::TCivilTime DateTimeToCivil(TDateTime value) {
  // Rounding to whole milliseconds first lets a value just short of midnight roll over to the next
  // day rather than truncate.
  int64_t ms = std::llround(value * kMsPerDay);
  int64_t days = ms / kMsPerDay;
  int64_t rest = ms % kMsPerDay;
  // Division truncates toward zero, so negative values are moved down a day: -0.25 gives days -1
  // and rest 64800000, which is 1899-12-29 18:00.
  if (rest < 0) {
    rest += kMsPerDay;
    --days;
  }
  platform::TCivilTime t;
  CivilFromDays(days + kEpochOfDateTime, t.Year, t.Month, t.Day);
  t.Millisecond = static_cast<int32_t>(rest % 1000);
  rest /= 1000;
  t.Second = static_cast<int32_t>(rest % 60);
  rest /= 60;
  t.Minute = static_cast<int32_t>(rest % 60);
  t.Hour = static_cast<int32_t>(rest / 60);
  return t;
}

TDateTime UtcToLocalDateTime(const platform::TUtcTime& utc) {
  return CivilToDateTime(platform::UtcToLocal(utc));
}

platform::TUtcTime LocalDateTimeToUtc(TDateTime value) {
  return platform::LocalToUtc(DateTimeToCivil(value));
}

TDateTime NowLocal() {
  return UtcToLocalDateTime(platform::NowUtc());
}

std::string ExtendedPath(const std::string& path) {
  return util::ExtendedPath(path, platform::NativePathStyle());
}

std::string InvalidTimeStampText(int32_t date, int32_t time) {
  return "'" + std::to_string(date) + "." + std::to_string(time) + "' is not a valid timestamp";
}

}  // namespace korvid::util
