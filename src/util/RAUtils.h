// Helpers of the file service that need no RPC types: time-stamp pairs and
// the date-times they stand for, extended-length paths and the text of a
// failed open. Stateless; safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/Error.h"
#include "platform/Time.h"

namespace korvid::util {

// A point in time as days since 1899-12-30, the fraction being the time of day.
using TDateTime = double;

// A conversion that cannot be made (an invalid time-stamp pair, a reply
// that is not an integer).
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Day number of 1899-12-30 in the time-stamp date count (0001-01-01 is day 1).
inline constexpr int32_t kDateDelta = 693594;
inline constexpr int32_t kMsPerDay = 86400000;

void DateTimeToTS(TDateTime value, int32_t& date, int32_t& time);
// Throws EConvertError with InvalidTimeStampText for an invalid pair.
TDateTime TSToDateTime(int32_t date, int32_t time);
// The date-time of a valid pair; none for an invalid one.
std::optional<TDateTime> TryTSToDateTime(int32_t date, int32_t time);
// "'<date>.<time>' is not a valid timestamp"
std::string InvalidTimeStampText(int32_t date, int32_t time);

TDateTime CivilToDateTime(const platform::TCivilTime& t);
platform::TCivilTime DateTimeToCivil(TDateTime value);
// File times (UTC) as local date-times and back.
TDateTime UtcToLocalDateTime(const platform::TUtcTime& utc);
platform::TUtcTime LocalDateTimeToUtc(TDateTime value);
TDateTime NowLocal();

// The system's text for a failed open; a refused sharing lock reads as the
// file being used by another process.
std::string FileErrorText(const platform::EOSError& error);

// The extended-length form of an absolute local path.
std::string ExtendedPath(const std::string& path);

}  // namespace korvid::util
