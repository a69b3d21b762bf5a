// The file service's operations on RPC streams and listeners: directory
// listings with a client's mask, the reply codes of a listener, the
// stream-to-file copy of uploads and the keep-list clean.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/OpenFile.h"
#include "platform/ReplaceFile.h"
#include "rpc/RpcTypes.h"

namespace korvid::methods {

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

// A file opened for reading under a shared lock (an upload that would
// replace it fails meanwhile). Throws "Cannot open file "<path>". <reason>".
platform::TFile OpenForReading(const std::string& extPath);

// The reply code of a callback answer: the text of a JSON string, the digits
// of a JSON number, read as a 32-bit integer. Throws util::EConvertError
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
// the callback raises rpc::ERpcError) and a source that ends inside the
// content it promised (it raises ECutContent) leave the target as it was; a
// listener that fails (rpc::ECallbackError) or answers no integer, and a
// write that fails after the first block, put the bytes written so far in
// the target's place, stamped.
// With `confine` the target is reached and its missing directories made
// beneath confine->Root only (platform::TConfinement); a target a link leads
// out of raises platform::EOSError of kind OutsideRoot, nothing written.
// Raised by a source that ends inside the content it promised (an entry of
// a batch stream cut short): WriteStreamToFile discards what it wrote.
class ECutContent final : public std::runtime_error {
 public:
  ECutContent() : std::runtime_error("the stream ends inside the file's content") {}
};

bool WriteStreamToFile(const std::string& target, int32_t TSDate, int32_t TSTime, int64_t Size,
                       rpc::TInStream& source, rpc::TCallback* callback,
                       const platform::TConfinement* confine = nullptr);

// Removes everything beneath `dir` whose path is not in `keep` (sorted,
// compared exactly), reporting removals to `callback`. isEmpty tells whether
// everything in dir was removed; with removeSelf an emptied dir is removed
// too. A link to a directory is removed as a link, never descended into; it
// stays when something kept lies beneath it. Throws ERemoteError (17 file,
// 18 directory) when a removal fails.
void CleanDirectory(const std::string& dir, const std::vector<std::string>& keep,
                    rpc::TCallback* callback, bool& isEmpty, bool removeSelf);

}  // namespace korvid::methods
