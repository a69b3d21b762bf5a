// Files and directories. Paths are native (UTF-8 on POSIX). Every descriptor
// opened here is close-on-exec; EINTR is retried.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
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

struct TFileInfo {
  uint32_t Attr = 0;
  int64_t Size = 0;      // 0 for directories
  int64_t MTimeSec = 0;  // last-write time, UTC
  int32_t MTimeNsec = 0;
  bool IsDirectory = false;
};

struct TDirEntry {
  std::string Name;
  TFileInfo Info;
};

// The entries of a directory sorted by name (byte order), "." and ".."
// skipped. Links are followed for type, size and time; a dangling link is a
// file of size 0. A missing directory gives an empty list; any other failure
// throws EOSError naming the directory.
std::vector<TDirEntry> ListDirectory(const std::string& dir);
// Attribute data of `path`, following links (the link bit comes from the link
// itself). False when nothing exists there.
bool GetFileInfo(const std::string& path, TFileInfo& info);
// True when anything (a dangling link included) exists at `path`.
bool PathExists(const std::string& path);
// Sets the last-write time, leaving the access time; throws EOSError.
void SetFileMTime(const std::string& path, int64_t sec, int32_t nsec);

// ---- Removal, renaming, links --------------------------------------------------

// Deletes a file (never a directory); false on failure.
bool DeleteFilePath(const std::string& path);
// Removes an empty directory; false on failure.
bool RemoveEmptyDirectory(const std::string& path);
// Renames; throws EOSError.
void RenamePath(const std::string& from, const std::string& to);
// Makes `link` a symbolic link holding `target`; false on failure.
bool CreateSymLink(const std::string& target, const std::string& link);
// The text a link holds; throws EOSError.
std::string ReadSymLink(const std::string& path);
bool IsSymLink(const std::string& path);
// The absolute path with every link resolved; empty when it cannot be
// resolved (a missing target included).
std::string RealPath(const std::string& path);

// ---- Open files with sharing ------------------------------------------------------

// The permission bits of a deployed file: 0755 for a program (ELF header or
// "#!"), 0644 otherwise, both reduced by the process umask.
uint32_t DeployedFileMode(bool program);
// True when the first bytes of a file mark it as a program.
bool LooksLikeProgram(const void* data, int64_t size);

// An open file. Sharing is emulated with advisory locks: a file opened for
// writing holds flock(LOCK_EX), one opened for reading holds flock(LOCK_SH);
// a lock that cannot be had at once makes the open fail with an EOSError of
// kind SharingConflict.
class TFile {
 public:
  TFile() = default;
  ~TFile();
  TFile(TFile&& other) noexcept;
  TFile& operator=(TFile&& other) noexcept;
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;

  // Creates the file or truncates an existing one, for writing, with no
  // sharing: the exclusive lock is taken before anything is truncated. A new
  // file gets mode 0644 minus umask. Throws EOSError (context: the path).
  static TFile CreateExclusive(const std::string& path);
  // Opens for reading, sharing with other readers. Throws EOSError.
  static TFile OpenShared(const std::string& path);

  bool IsOpen() const { return fd_ >= 0; }
  // Reads up to `count` bytes; 0 at the end. Throws EOSError.
  int64_t Read(void* buf, int64_t count);
  // Writes all bytes. Throws EOSError.
  void Write(const void* buf, int64_t count);
  void SetMode(uint32_t mode);
  // Closes; throws EOSError when the close reports an error.
  void Close();

 private:
  explicit TFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

}  // namespace korvid::platform
