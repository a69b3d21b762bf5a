// File work on a korvid session as the command-line client and scripts need
// it: listings decoded from their flat JSON layouts, whole remote trees,
// uploads streamed from disk, and failures with the session's last error.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "client/KorvidClient.h"
#include "client/RemoteListing.h"
#include "client/TimeStamp.h"

namespace korvid::client {

// A remote method reported failure; the text and code are the session's
// last error.
class ERemoteFailure : public std::runtime_error {
 public:
  ERemoteFailure(const std::string& message, int32_t code)
      : std::runtime_error(message), code_(code) {}
  int32_t Code() const { return code_; }

 private:
  int32_t code_;
};

// Reads the session's last error and returns it as an exception whose text
// starts with `what`, e.g. "put /x/y: Cannot create file ...".
ERemoteFailure LastFailure(TKorvidClient& client, const std::string& what);

// ListFilesEx of one directory; nullopt when it does not exist.
std::optional<TRemoteListing> ListRemoteDir(TKorvidClient& client, const std::string& dir,
                                            int32_t attr = kAttrAll, const std::string& mask = "");

// Every entry beneath `dir`, directories before their content, names in the
// server's order; nullopt when `dir` does not exist. Directories that are
// symbolic links are reported and not descended.
std::optional<std::vector<TRemoteTreeEntry>> ListRemoteTree(TKorvidClient& client,
                                                            const std::string& dir);

// Upload progress: bytes of this file written so far. Answers false to cancel.
using TUploadProgress = std::function<bool(int64_t written)>;

// Uploads a local file to the remote path with PutFileEx, streaming it from
// disk; the remote file gets `stamp`. Only `size` bytes are sent, so the
// remote file matches what was planned even when the local one grows.
// Without `progress` no callback is passed and no round trip per block is
// made. Throws ERemoteFailure when the server reports failure, EOSError for
// the local file, EClientError/ECallError from the connection.
void UploadFile(TKorvidClient& client, const std::string& localPath, const std::string& remotePath,
                int64_t size, TTimeStamp stamp, const TUploadProgress& progress = {});

}  // namespace korvid::client
