// Files and directories: existence, whole-file helpers, attributes, listings,
// time stamps, removal, renaming and links. Streaming reads and writes are in
// OpenFile.h. Paths are native (UTF-8 on POSIX); failures are EOSError
// naming the path.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/Error.h"

namespace korvid::platform {

// A regular file, or a link to one (a directory does not count).
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// Creates the directory and its missing parents; false on failure.
bool CreateDirectories(const std::string& path);
// Whole-file helpers for small files (configuration, pass file). Throw EOSError.
std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& data);
// Opens `path` as a C stream for appending, creating it when missing (the
// operator's log). Throws EOSError naming the path.
std::FILE* OpenAppendStream(const std::string& path);
std::string CurrentDirectory();
// Absolute path of the running executable.
std::string ExecutablePath();
// The program's path as it was started: argument zero made absolute (a link
// stays a link), or for a bare name the file found first on the search path.
// Without either, ExecutablePath.
std::string ProgramPath(const std::string& argv0);

// ---- Attributes, listings, time stamps --------------------------------------

// Attribute bits as the file service reports them.
enum : uint32_t {
  kAttrReadOnly = 1,  // the owner lacks write permission
  kAttrHidden = 2,    // the name begins with "."
  kAttrSystem = 4,    // fifo, socket, device
  kAttrDirectory = 16,
  kAttrArchive = 32,         // a regular file
  kAttrReparsePoint = 1024,  // a symbolic link
};

enum class KFileKind { File, Directory, Other };

// What a name leads to. For a symbolic link everything but IsLink describes
// its target; a link to nothing is Other, with the link's own time.
struct TFileInfo {
  KFileKind Kind = KFileKind::Other;
  bool IsLink = false;
  uint32_t Attr = 0;
  int64_t Size = 0;      // regular files only, 0 for anything else
  int64_t MTimeSec = 0;  // last-write time, UTC
  int32_t MTimeNsec = 0;

  bool IsDirectory() const { return Kind == KFileKind::Directory; }
  // The last-write time in nanoseconds since 1970-01-01 UTC.
  int64_t MTimeNs() const { return MTimeSec * 1000000000 + MTimeNsec; }
};

struct TDirEntry {
  std::string Name;
  TFileInfo Info;
};

// The entries of a directory sorted by name (byte order), "." and ".."
// skipped; entries that vanish while listed are left out. Throws EOSError
// naming the directory (NotFound, NotADirectory, ...).
std::vector<TDirEntry> ListDirectory(const std::string& dir);
// ListDirectory, but empty when `dir` does not exist or is no directory.
std::vector<TDirEntry> ListDirectoryIfExists(const std::string& dir);
// What `path` leads to, following links; nullopt when nothing exists there
// or a link leads to nothing.
std::optional<TFileInfo> Stat(const std::string& path);
// Stat, but a link to nothing counts: false only when nothing exists at `path`.
bool GetFileInfo(const std::string& path, TFileInfo& info);
// True when anything (a dangling link included) exists at `path`.
bool PathExists(const std::string& path);
// Sets the last-write time, leaving the access time; throws EOSError.
void SetFileMTime(const std::string& path, int64_t sec, int32_t nsec);
// The same for a time in nanoseconds since 1970-01-01 UTC.
void SetFileMTimeNs(const std::string& path, int64_t mtimeNs);

// ---- Removal, renaming, links --------------------------------------------------

// Deletes a file or a link (never a directory); false on failure.
bool DeleteFilePath(const std::string& path);
// Removes an empty directory; false on failure.
bool RemoveEmptyDirectory(const std::string& path);
// Renames, replacing what `to` names; throws EOSError.
void RenamePath(const std::string& from, const std::string& to);
// Makes `link` a symbolic link holding `target`; false on failure.
bool CreateSymLink(const std::string& target, const std::string& link);
// The text a link holds; throws EOSError.
std::string ReadSymLink(const std::string& path);
bool IsSymLink(const std::string& path);
// The absolute path with every link resolved; empty when it cannot be
// resolved (a missing target included).
std::string RealPath(const std::string& path);

}  // namespace korvid::platform
