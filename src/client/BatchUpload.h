// Many directories, files and links deployed in one call (Files.PutBatch):
// the records are streamed as they are read from disk, so a tree of small
// files costs one round trip instead of one per file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "client/KorvidClient.h"
#include "client/TimeStamp.h"

namespace korvid::client {

struct TBatchEntry {
  enum class KKind : char { Dir = 'D', File = 'F', Link = 'L' };
  KKind Kind = KKind::File;
  std::string RelPath;    // below the remote directory, "/"-separated
  std::string LocalPath;  // files: where the content is read
  int64_t Size = 0;       // files: the bytes sent (the file may have grown since)
  TTimeStamp Stamp;       // files: in the server's local time
  std::string Target;     // links: what the link leads to, below the remote directory
};

struct TBatchProgress {
  std::function<void(int64_t bytes)> Bytes;  // content bytes sent
  std::function<void()> FileDone;            // a file was sent whole
};

struct TBatchResult {
  int64_t Files = 0;
  int64_t Dirs = 0;
  int64_t Links = 0;
  int64_t Bytes = 0;
};

// Whether an error of a call says the server does not know the method.
bool IsUnknownMethod(const ECallError& e);

// Sends `entries` in order to Files.PutBatch beneath `remoteDir`. Throws
// ECallError with the server's message (which names the entry) when an entry
// fails, EOSError when a local file cannot be read, std::runtime_error when
// one is shorter than planned.
TBatchResult UploadBatch(TKorvidClient& client, const std::string& remoteDir,
                         const std::vector<TBatchEntry>& entries,
                         const TBatchProgress& progress = {});

}  // namespace korvid::client
