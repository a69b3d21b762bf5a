// Deployment of a local directory tree to a remote directory: what to upload,
// what is already there, and what the remote side holds that is gone locally.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/RemoteListing.h"
#include "client/ServerClock.h"
#include "client/TimeStamp.h"

namespace korvid::client {

struct TLocalTreeFile {
  std::string RelPath;    // "/"-separated, relative to the scanned root
  std::string LocalPath;  // the path to open
  int64_t Size = 0;
  TTimeStamp Stamp;     // in this machine's local time until StampForServer
  int64_t MtimeNs = 0;  // last-write time, ns since 1970 UTC
};

// Shell-style pattern on a "/"-separated path, case-sensitive: "*" any run
// of characters but "/", "**" any run at all, "?" one character but "/",
// "[a-z]" / "[!a-z]" one of (not of) a set, "\\" escapes the next character.
bool GlobMatch(const std::string& pattern, const std::string& path);

// Paths left out of a deployment, in both trees. A pattern with a "/" inside
// is matched against the whole path below the root (a leading "/" anchors
// it), any other against the entry's name at every depth; a trailing "/"
// matches directories only. An excluded directory takes its content along.
class TExcludeList {
 public:
  // Throws std::invalid_argument for an empty pattern.
  void Add(const std::string& pattern);
  // One pattern per line; empty lines and lines starting with "#" are skipped.
  void AddLines(const std::string& text);
  bool Empty() const { return patterns_.empty(); }
  // The entry itself matches.
  bool Excludes(const std::string& relPath, bool isDir) const;
  // The entry or one of the directories above it matches.
  bool ExcludesWithParents(const std::string& relPath, bool isDir) const;

 private:
  struct TPattern {
    std::string Glob;
    bool Anchored = false;
    bool DirOnly = false;
  };
  std::vector<TPattern> patterns_;
};

// A link inside the scanned tree, to be deployed as a link.
struct TLocalTreeLink {
  std::string RelPath;  // the link itself
  std::string Target;   // what it leads to in the end, relative to the root
  bool operator==(const TLocalTreeLink&) const = default;
};

struct TScanOptions {
  const TExcludeList* Exclude = nullptr;
  // Links to files outside the tree are uploaded (with a warning each)
  // instead of skipped (with a warning each).
  bool CopyOutsideLinks = false;
  // Where given: every directory beneath the root (RelPath), parents first.
  std::vector<std::string>* Dirs = nullptr;
  // Where given: links that lead to a file or directory inside the tree land
  // here instead of being followed.
  std::vector<TLocalTreeLink>* Links = nullptr;
};

// The regular files beneath `root`, sorted by RelPath. Links to files inside
// the tree are followed (or reported in options.Links); links leading out of
// it are skipped unless allowed. Links to directories are not followed (but
// reported in options.Links when they stay inside the tree) and other kinds
// of entries (sockets, devices, dangling links) are skipped; each such skip,
// each followed link out of the tree and each name the remote side cannot
// carry adds a line to `warnings`. Excluded entries are left out silently.
std::vector<TLocalTreeFile> ScanLocalTree(const std::string& root,
                                          std::vector<std::string>* warnings,
                                          const TScanOptions& options = {});

// Replaces each file's Stamp by its last-write time as the server's clock
// reads it, so that it compares with the remote side's stamps.
void StampForServer(std::vector<TLocalTreeFile>& files, TServerClock& clock);

enum class KUploadReason { New, Changed, ReplacesDirectory };

struct TPlannedUpload {
  TLocalTreeFile File;
  KUploadReason Reason = KUploadReason::New;
};

struct TSyncPlan {
  std::vector<TPlannedUpload> Uploads;   // largest first
  std::vector<std::string> Unchanged;    // same size and time stamp
  std::vector<std::string> RemoveFiles;  // remote files gone locally (all of them)
  std::vector<std::string> RemoveDirs;   // remote directories left without files
  std::vector<std::string> ReplaceDirs;  // remote directories where a local file goes
  std::vector<std::string> CreateDirs;   // local directories to make remotely, parents first
  std::vector<TLocalTreeLink> Links;     // links to (re)make remotely, after the files
  std::vector<std::string> RemoveLinks;  // remote links to directories where no link goes
  int64_t UploadBytes = 0;
  int64_t UnchangedBytes = 0;
  int64_t RemoveBytes = 0;
  // Whether the remote tree needs a clean with the local file list (remote
  // entries beneath a replaced directory go with that directory).
  bool Clean = false;
};

// Compares the local files with the remote tree (sizes and time stamps).
// Local directories missing remotely are made (all empty ones again when the
// remote tree is cleaned, which takes empty directories along); local links
// are always made again, since a listing does not tell their targets.
TSyncPlan PlanSync(const std::vector<TLocalTreeFile>& local,
                   const std::vector<TRemoteTreeEntry>& remote,
                   const std::vector<std::string>& localDirs = {},
                   const std::vector<TLocalTreeLink>& localLinks = {});

// The keep list for CleanDir of `remoteDir`: every local file as a remote path,
// one per line, UTF-8 with a byte-order mark. A name with a line break, or
// not in UTF-8, cannot travel in it: sync then removes what is gone one by one.
// `alsoKeep` are further paths relative to `remoteDir` (excluded entries).
std::string BuildKeepList(const std::string& remoteDir, const std::vector<TLocalTreeFile>& local,
                          const std::vector<std::string>& alsoKeep = {});

// "a/b/c.txt" -> "a/b/c.txt" with its parent directories "a" and "a/b".
std::vector<std::string> ParentDirs(const std::string& relPath);

}  // namespace korvid::client
