// The file service of a session: uploads (with the run of an uploaded
// program), downloads, existence tests and listings, removal and cleaning,
// and symbolic links, all on paths resolved by the session's TSessionPaths.
// Failures are thrown as ERemoteError (or any std::exception, code 9); only
// the tree removal records a failure and carries on, through TLastError.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "methods/RemoteError.h"
#include "rpc/RpcTypes.h"

namespace korvid {
namespace methods {

struct TListEntry;

class TSessionPaths;

// Runs an uploaded file as a program and waits for its end; false with the
// error recorded when it could not be run or reported failure.
using TRunUploaded = std::function<bool(const std::string& path)>;

class TFileService {
 public:
  TFileService(TSessionPaths& paths, TLastError lastError, TRunUploaded runUploaded)
      : paths_(paths), lastError_(lastError), runUploaded_(std::move(runUploaded)) {}
  TFileService(const TFileService&) = delete;
  TFileService& operator=(const TFileService&) = delete;

  // ---- Upload (FileUpload.cpp) --------------------------------------------
  // Flags 2 stamps the file with the client's time; 3 and 5 run it as a
  // program, wait for it and delete it.
  bool PutFile(const std::string& Dir, const std::string& Name, int32_t TSDate, int32_t TSTime,
               int64_t Size, rpc::TInStream* Stream, int32_t Flags,
               rpc::TCallback* ListenerCallback);
  // Copies a file already on the server into the session tree.
  bool PutRemoteFile(const std::string& Dir, const std::string& Name, int32_t TSDate,
                     int32_t TSTime, int64_t Size, const std::string& Path,
                     rpc::TCallback* ListenerCallback);

  // Many directories, files and links in one stream (Files.PutBatch, see
  // FileBatch.cpp for the record layout), each through the same path rules
  // as the single-entry methods; returns the counts of what was written.
  rpc::TJson PutBatch(const std::string& Dir, rpc::TInStream* Stream);

  // ---- Download and queries (FileQuery.cpp) ----------------------------------
  std::unique_ptr<rpc::TOutStream> GetFile(const std::string& Path, int32_t TSDate, int32_t TSTime,
                                           bool NeedTranslation);
  bool FileExists(std::string& Path, int32_t& TSDate, int32_t& TSTime, int64_t& Size, int32_t& Attr,
                  bool& NeedTranslation);
  bool FileExistsEx(const std::string& Dir, const std::string& Name, int32_t& TSDate,
                    int32_t& TSTime, int64_t& Size, int32_t Flags);
  bool DirExists(const std::string& Directory);
  rpc::TJson ListFiles(const std::string& Dir, int32_t Attr, bool IncludesTimeStamp);
  rpc::TJson ListFilesEx(const std::string& Dir, int32_t Attr, const rpc::TJson& FilterList);
  // Every entry beneath Dir in one flat array (Files.ListTree): Dir, then
  // path, attributes, TSDate, TSTime and size per entry, breadth first;
  // null when Dir is not a directory.
  rpc::TJson ListTree(const std::string& Dir);
  // What one ListTree answer may hold: entries, and bytes of its JSON text
  // (well below the 256 MiB a client reads in one frame). Beyond either the
  // call fails with "Files.ListTree: more than ...", which tells a client to
  // list the tree directory by directory.
  struct TTreeLimits {
    size_t Entries = 1000000;
    size_t Bytes = size_t{128} << 20;
  };
  rpc::TJson ListTreeWithin(const std::string& Dir, const TTreeLimits& limits);

  // ---- Removal and cleaning (FileRemoval.cpp) ---------------------------------
  bool RemoveFile(const std::string& Path, rpc::TCallback* ListenerCallback);
  bool RemoveFiles(const std::string& Dir, bool IncludeSubDir, const rpc::TJson& FilterList,
                   rpc::TCallback* ListenerCallback);
  // Removes everything beneath Dir but the paths the keep list in Stream
  // names, and Dir itself when nothing was kept.
  bool CleanDir(const std::string& Dir, rpc::TInStream* Stream, rpc::TCallback* ListenerCallback);

  // ---- Symbolic links (FileLinks.cpp) -------------------------------------------
  bool GetSymLinkTargetPath(const std::string& Path, std::string& TargetPath);
  bool CreateSymLink(const std::string& Path, const std::string& LinkPath);

 private:
  // Attributes, size and last-write time (local date-time) of a file; false
  // with size -1 and the server's start time when they cannot be read.
  bool GetFileInfo(const std::string& Path, double& Time, int64_t& Size, int32_t& Attr);
  // Link creation on resolved paths: the target must exist (a file, or also
  // a directory where allowed), the link stays in the session in restricted
  // mode.
  bool MakeSymLink(const std::string& target, const std::string& link, bool directoryTarget);
  bool RemoveTree(const std::string& Dir, bool IncludeSubDir, rpc::TCallback* Callback,
                  const rpc::TJson& Filter, bool RemoveParents);
  bool RemoveEmptyParents(const std::string& Dir, rpc::TCallback* Callback, bool& NotifyStop);
  // The listing of a tree, or false with the failure recorded (code 9).
  bool ListDirectoryChecked(const std::string& Dir, bool IncludeSubDirs, const rpc::TJson& Filter,
                            std::vector<TListEntry>& Entries);

  TSessionPaths& paths_;
  TLastError lastError_;
  TRunUploaded runUploaded_;
};

}  // namespace methods
}  // namespace korvid
