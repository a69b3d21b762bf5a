// File-system helpers of the file service: time-stamp pairs, extended-length
// paths, directory listings with a mask, last-write times, the free-port
// probe, the stream-to-file copy of uploads and the keep-list clean.
// Stateless; safe to call from any thread.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "platform/ReplaceFile.h"
#include "platform/Time.h"
#include "rpc/RpcTypes.h"
#include "util/RAConstants.h"

namespace korvid::util {

// A point in time as days since 1899-12-30, the fraction being the time of day.
using TDateTime = double;

// A conversion that cannot be made (an invalid time-stamp pair, a callback
// reply that is not an integer).
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Day number of 1899-12-30 in the time-stamp date count (0001-01-01 is day 1).
inline constexpr int32_t kDateDelta = 693594;
inline constexpr int32_t kMsPerDay = 86400000;

// A TCP port the system reports free at this moment; 0 on failure.
uint16_t GetFreePort();

void DateTimeToTS(TDateTime value, int32_t& date, int32_t& time);
// Throws EConvertError "'%d.%d' is not a valid timestamp" for an invalid pair.
TDateTime TSToDateTime(int32_t date, int32_t time);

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

struct TListEntry {
  std::string Name;
  bool IsDirectory = false;  // a directory, or a symbolic link to one
  bool IsLink = false;       // a symbolic link (removal takes the link, never its target)
};

// The entries of `dir` (with trailing separator). Without includeSubDirs no
// directories are listed. The first element of `filter` (a JSON array or
// null) is a file mask; it never filters directories. A missing directory
// gives an empty list; an invalid mask or a listing failure throws.
std::vector<TListEntry> ListDirectory(const std::string& dir, bool includeSubDirs,
                                      const rpc::TJson& filter);

// Sets the last-write time of an existing file from a local date-time.
// Throws when no file exists at `path`; a failure of the change is silent.
void SetLastWriteTime(const std::string& path, TDateTime value);

// The reply code of a callback answer: the text of a JSON string, the digits
// of a JSON number, read as a 32-bit integer. Throws EConvertError
// "'%s' is not a valid integer value" otherwise.
int32_t ReplyCode(const std::optional<rpc::TJson>& reply);

// Sends a removal notice unless `silenced`; a reply code 4 sets `silenced`.
void NotifyListener(rpc::TCallback* callback, bool& silenced, const rpc::TJson& message);

// Copies `source` into `target`, reporting progress to `callback` (may be
// null) after every block of 16384 bytes until it answers 4; unwatched, the
// copy moves at least 1 MiB per write. The bytes go to a temporary file
// beside the target (platform::TFileReplacement), stamped with the pair and
// moved over the target at the end; the target is never written in place.
// Returns true when the target holds the new content, stamped, at the end;
// false when the copy was cancelled or delivered nothing for a non-zero size
// (the target then stays as it was). Errors propagate after the temporary
// file is dealt with. A client that goes away in the middle (the stream or
// the callback raises rpc::ERpcError) leaves the target as it was; a
// listener that fails (rpc::ECallbackError) or answers no integer, and a
// write that fails after the first block, put the bytes written so far in
// the target's place, stamped.
// With `confine` the target is reached and its missing directories made
// beneath confine->Root only (platform::TConfinement); a target a link leads
// out of raises platform::EOSError of kind OutsideRoot, nothing written.
bool WriteStreamToFile(const std::string& target, int32_t TSDate, int32_t TSTime, int64_t Size,
                       rpc::TInStream& source, int32_t Flags, rpc::TCallback* callback,
                       const platform::TConfinement* confine = nullptr);

// Removes everything beneath `dir` whose path is not in `keep` (sorted,
// compared exactly), reporting removals to `callback`. isEmpty tells whether
// everything in dir was removed; with removeSelf an emptied dir is removed
// too. A link to a directory is removed as a link, never descended into; it
// stays when something kept lies beneath it. Throws TRAException (17 file,
// 18 directory) when a removal fails.
bool CleanDirectory(const std::string& dir, const std::vector<std::string>& keep,
                    rpc::TCallback* callback, bool& isEmpty, bool removeSelf);

}  // namespace korvid::util
