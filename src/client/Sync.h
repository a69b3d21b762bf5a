// Deployment of a local directory tree to a remote directory: what to upload,
// what is already there, and what the remote side holds that is gone locally.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/RemoteListing.h"
#include "client/TimeStamp.h"

namespace korvid::client {

struct TLocalTreeFile {
  std::string RelPath;    // "/"-separated, relative to the scanned root
  std::string LocalPath;  // the path to open
  int64_t Size = 0;
  TTimeStamp Stamp;
};

// The regular files beneath `root` (links to files included), sorted by
// RelPath. Links to directories are not followed and other kinds of entries
// (sockets, devices, dangling links) are skipped; each such skip and each
// name the remote side cannot carry adds a line to `warnings`.
std::vector<TLocalTreeFile> ScanLocalTree(const std::string& root,
                                          std::vector<std::string>* warnings);

enum class EUploadReason { New, Changed, ReplacesDirectory };

struct TPlannedUpload {
  TLocalTreeFile File;
  EUploadReason Reason = EUploadReason::New;
};

struct TSyncPlan {
  std::vector<TPlannedUpload> Uploads;   // largest first
  std::vector<std::string> Unchanged;    // same size and time stamp
  std::vector<std::string> RemoveFiles;  // remote files gone locally (all of them)
  std::vector<std::string> RemoveDirs;   // remote directories left without files
  std::vector<std::string> ReplaceDirs;  // remote directories where a local file goes
  int64_t UploadBytes = 0;
  int64_t UnchangedBytes = 0;
  int64_t RemoveBytes = 0;
  // Whether the remote tree needs a clean with the local file list (remote
  // entries beneath a replaced directory go with that directory).
  bool Clean = false;
};

// Compares the local files with the remote tree (sizes and time stamps).
TSyncPlan PlanSync(const std::vector<TLocalTreeFile>& local,
                   const std::vector<TRemoteTreeEntry>& remote);

// The keep list for CleanDir of `remoteDir`: every local file as a remote path,
// one per line, UTF-8 with a byte-order mark so that any name survives.
std::string BuildKeepList(const std::string& remoteDir, const std::vector<TLocalTreeFile>& local);

// "a/b/c.txt" -> "a/b/c.txt" with its parent directories "a" and "a/b".
std::vector<std::string> ParentDirs(const std::string& relPath);

}  // namespace korvid::client
