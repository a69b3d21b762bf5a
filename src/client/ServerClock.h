// File times and the time stamps of the wire. A time-stamp pair is the
// server's local wall-clock time; a client in another time zone asks the
// server to convert (Host.ToUtc / Host.FromUtc), so that both sides agree to
// the millisecond, zone changes included. Against a server without those
// methods this machine's own zone is used, which is exact when both share it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "client/KorvidClient.h"
#include "client/TimeStamp.h"

namespace korvid::client {

class TServerClock {
 public:
  // Asks nothing yet: the first conversion finds out what the server offers.
  explicit TServerClock(TKorvidClient& session) : session_(session) {}

  // File times (ns since 1970 UTC) as the server's pairs. Sub-millisecond
  // parts are cut off.
  std::vector<TTimeStamp> StampsOf(const std::vector<int64_t>& mtimeNs);
  // The server's pairs as file times; an invalid pair gives 0.
  std::vector<int64_t> FileTimesOf(const std::vector<TTimeStamp>& stamps);
  TTimeStamp StampOf(int64_t mtimeNs) { return StampsOf({mtimeNs}).front(); }
  int64_t FileTimeOf(TTimeStamp stamp) { return FileTimesOf({stamp}).front(); }

  // Whether the server converts (asks it when nothing has been converted yet).
  bool ServerConverts();

 private:
  // One call of `method` with `list` as its only parameter; nullopt when the
  // server has no such method.
  std::optional<TJson> Convert(const char* method, const char* param, const TJson& list);

  TKorvidClient& session_;
  std::optional<bool> serverConverts_;
};

}  // namespace korvid::client
