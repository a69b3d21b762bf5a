// The client machine's own files, as korvidctl reads and writes them: directory
// listings with sizes and times, streaming reads and writes, renames and time
// stamps. Every descriptor is close-on-exec; EINTR is
// retried; errors are EOSError naming the path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Error.h"

namespace korvid::platform::local {

enum class EEntryKind { File, Directory, Other };

struct TFileInfo {
  EEntryKind Kind = EEntryKind::Other;
  bool IsLink = false;  // the name is a symbolic link (Kind is its target's)
  int64_t Size = 0;
  int64_t MtimeNs = 0;  // last-write time, nanoseconds since 1970-01-01 UTC
};

struct TDirEntry {
  std::string Name;
  TFileInfo Info;
};

// Information on a path, following symbolic links; nullopt when it does not
// exist (a dangling link included).
std::optional<TFileInfo> Stat(const std::string& path);
// The entries of a directory without "." and "..", sorted by name (byte order).
// Entries that vanish while listed are left out. Throws EOSError.
std::vector<TDirEntry> ReadDirectory(const std::string& path);

// A file opened for sequential reading or writing; closed by the destructor.
class TFile {
 public:
  TFile() = default;
  ~TFile();
  TFile(TFile&& other) noexcept;
  TFile& operator=(TFile&& other) noexcept;
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;

  static TFile OpenRead(const std::string& path);
  // Creates a new file (fails when it exists); mode 0666 reduced by the umask.
  static TFile CreateNew(const std::string& path);
  // Opens an existing file, device or pipe for writing (a regular file is
  // emptied first); follows symbolic links, creates nothing.
  static TFile OpenWrite(const std::string& path);
  // A duplicate of standard output.
  static TFile StandardOutput();

  // Up to `count` bytes; 0 at the end.
  int64_t Read(void* buf, int64_t count);
  void Write(const void* data, int64_t count);
  // Closes and reports a failed close (lost write) as EOSError.
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

 private:
  explicit TFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// Atomically replaces `to` with `from`. Throws EOSError.
void Rename(const std::string& from, const std::string& to);
// Removes a file; false when it could not be removed.
bool Remove(const std::string& path);
// Sets the last-write time (access time unchanged). Throws EOSError.
void SetMtime(const std::string& path, int64_t mtimeNs);

// What an interrupted command leaves tidy. On SIGINT, SIGTERM or SIGHUP the
// registered temporary file is removed and a progress line on standard error
// is erased; then the signal ends the process as it would have.
// An empty path unregisters it.
void RemoveOnInterrupt(const std::string& tempPath);
// Whether a progress line is on the terminal right now.
void SetProgressLineShown(bool shown);

}  // namespace korvid::platform::local
