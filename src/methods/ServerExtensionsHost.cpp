// Host.*: the server's own time-zone rules for clients elsewhere. Time stamps
// on the wire are the server's local wall-clock time; these methods convert
// them to and from UTC exactly as the server itself does when it stamps an
// uploaded file and when it reports a file's time.
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

#include "methods/ServerExtensions.h"
#include "util/RAUtils.h"

namespace korvid {

namespace {

// Milliseconds since 1970-01-01 00:00 UTC of 0001-01-01 00:00 and of the
// end of 9999-12-31: the instants a time-stamp pair can carry in any zone,
// with a day of margin for the zone's offset.
constexpr int64_t kFirstUtcMs = -62135596800000 + 86400000;
constexpr int64_t kLastUtcMs = 253402300800000 - 86400000;

void CheckBatch(const TJson& list, const char* method, const char* what) {
  if (!list.is_array()) {
    throw std::runtime_error(std::string(method) + " wants an array of " + what);
  }
  if (list.size() > TServerExtensions::kMaxTimeBatch) {
    throw std::runtime_error(std::string(method) + " takes at most " +
                             std::to_string(TServerExtensions::kMaxTimeBatch) + " " + what +
                             " per call, not " + std::to_string(list.size()));
  }
}

int32_t PairPart(const TJson& pair, size_t index, size_t at) {
  const TJson& part = pair[index];
  if (!part.is_number_integer() || part.get<int64_t>() < INT32_MIN ||
      part.get<int64_t>() > INT32_MAX) {
    throw std::runtime_error("Host.ToUtc: time stamp " + std::to_string(at) +
                             " is not a pair of 32-bit integers");
  }
  return static_cast<int32_t>(part.get<int64_t>());
}

}  // namespace

TJson TServerExtensions::ToUtc(const TJson& Stamps) {
  CheckBatch(Stamps, "Host.ToUtc", "time stamps");
  TJson out = TJson::array();
  for (size_t i = 0; i < Stamps.size(); ++i) {
    const TJson& pair = Stamps[i];
    if (!pair.is_array() || pair.size() != 2) {
      throw std::runtime_error("Host.ToUtc: time stamp " + std::to_string(i) +
                               " is not a pair of 32-bit integers");
    }
    const int32_t date = PairPart(pair, 0, i);
    const int32_t time = PairPart(pair, 1, i);
    const std::optional<util::TDateTime> local = util::TryTSToDateTime(date, time);
    if (!local) {
      throw std::runtime_error("Host.ToUtc: time stamp " + std::to_string(i) + ": " +
                               util::InvalidTimeStampText(date, time));
    }
    const platform::TUtcTime utc = util::LocalDateTimeToUtc(*local);
    out.push_back(utc.Sec * 1000 + utc.Nsec / 1000000);
  }
  return out;
}

TJson TServerExtensions::FromUtc(const TJson& Times) {
  CheckBatch(Times, "Host.FromUtc", "times");
  TJson out = TJson::array();
  for (size_t i = 0; i < Times.size(); ++i) {
    const TJson& t = Times[i];
    if (!t.is_number_integer() || t.get<int64_t>() < kFirstUtcMs || t.get<int64_t>() > kLastUtcMs) {
      throw std::runtime_error("Host.FromUtc: time " + std::to_string(i) + " (" + t.dump() +
                               ") is not a count of milliseconds within the years 1 to 9999");
    }
    const int64_t ms = t.get<int64_t>();
    const int64_t sec = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    const int32_t nsec = static_cast<int32_t>((ms - sec * 1000) * 1000000);
    int32_t date = 0;
    int32_t time = 0;
    util::DateTimeToTS(util::UtcToLocalDateTime({sec, nsec}), date, time);
    out.push_back(TJson::array({date, time}));
  }
  return out;
}

}  // namespace korvid
