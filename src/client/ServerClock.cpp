/*
 * Converts between file times in nanoseconds and the server's date/time pairs, at most kBatch
 * values per call. Convert keeps in serverConverts_ whether the server knows the conversion
 * methods. The value is empty until the first answer, then true or false for the life of the
 * object. Once it is false, every batch falls back to this machine's own conversion without asking
 * again.
 */
#include "client/ServerClock.h"

#include <algorithm>
#include <string>

namespace korvid::client {

namespace {

// The most values one conversion call carries (the server takes 4096).
constexpr size_t kBatch = 4096;

// Division rounding toward minus infinity: FloorDiv(-1500000, 1000000) gives -2 where plain
// division gives -1. Times before 1970 therefore also lose their sub-millisecond part downward.
int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace

std::optional<TJson> TServerClock::Convert(const char* method, const char* param,
                                           const TJson& list) {
  // Only a known false skips the call; an unknown state still asks.
  if (serverConverts_ == false) return std::nullopt;
  try {
    TCallReply reply = session_.Call(method, {{param, list}});
    // A reply that is not one value per input is treated as a broken answer, not as a missing
    // method, so it propagates.
    if (!reply.Result.is_array() || reply.Result.size() != list.size()) {
      throw ECallError(std::string(method) + " answered " + std::to_string(list.size()) +
                       " values with something else");
    }
    serverConverts_ = true;
    return std::move(reply.Result);
  } catch (const ECallError& e) {
    // Only an error whose text starts with "Unknown method" means the method is missing. Every
    // other call error is rethrown and leaves the state as it was.
    if (std::string(e.what()).rfind("Unknown method", 0) != 0) throw;
    serverConverts_ = false;
    return std::nullopt;
  }
}

bool TServerClock::ServerConverts() {
  // An empty list settles the question with one round trip and converts nothing.
  if (!serverConverts_) Convert("Host.FromUtc", "Times", TJson::array());
  return *serverConverts_;
}

std::vector<TTimeStamp> TServerClock::StampsOf(const std::vector<int64_t>& mtimeNs) {
  std::vector<TTimeStamp> out;
  out.reserve(mtimeNs.size());
  for (size_t first = 0; first < mtimeNs.size(); first += kBatch) {
    const size_t end = std::min(mtimeNs.size(), first + kBatch);
    TJson times = TJson::array();
    // The wire carries milliseconds, floored, so 1999999 ns becomes 1 ms.
    for (size_t i = first; i < end; ++i) times.push_back(FloorDiv(mtimeNs[i], 1000000));
    std::optional<TJson> pairs = Convert("Host.FromUtc", "Times", times);
    for (size_t i = first; i < end; ++i) {
      if (!pairs) {
        // The local fallback takes the full nanosecond value.
        out.push_back(TimeStampFromFileTime(mtimeNs[i]));
        continue;
      }
      const TJson& pair = (*pairs)[i - first];
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_integer() ||
          !pair[1].is_number_integer()) {
        throw ECallError("Host.FromUtc answered a time stamp that is not a pair: " + pair.dump());
      }
      // Each answer must be a two-integer array [date, time], at the same index as its input.
      out.push_back({pair[0].get<int32_t>(), pair[1].get<int32_t>()});
    }
  }
  return out;
}

std::vector<int64_t> TServerClock::FileTimesOf(const std::vector<TTimeStamp>& stamps) {
  std::vector<int64_t> out(stamps.size(), 0);
  // Only valid pairs go to the server (it refuses the whole call otherwise).
  std::vector<size_t> valid;
  for (size_t i = 0; i < stamps.size(); ++i) {
    // Invalid stamps keep the 0 that out was filled with and are never sent. From here on k
    // indexes valid, and valid[k] indexes the caller's vector.
    if (IsValidTimeStamp(stamps[i])) valid.push_back(i);
  }
  for (size_t first = 0; first < valid.size(); first += kBatch) {
    const size_t end = std::min(valid.size(), first + kBatch);
    TJson list = TJson::array();
    for (size_t k = first; k < end; ++k) {
      list.push_back(TJson::array({stamps[valid[k]].Date, stamps[valid[k]].Time}));
    }
    std::optional<TJson> times = Convert("Host.ToUtc", "Stamps", list);
    for (size_t k = first; k < end; ++k) {
      const size_t i = valid[k];
      if (!times) {
        out[i] = FileTimeFromTimeStamp(stamps[i]);
        continue;
      }
      const TJson& ms = (*times)[k - first];
      if (!ms.is_number_integer()) {
        throw ECallError("Host.ToUtc answered a time that is not an integer: " + ms.dump());
      }
      // Milliseconds back to nanoseconds.
      out[i] = ms.get<int64_t>() * 1000000;
    }
  }
  return out;
}

}  // namespace korvid::client
