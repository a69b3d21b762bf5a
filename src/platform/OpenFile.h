// Files opened for streaming reads and writes, by the server's file service
// (with sharing locks) and by korvidctl (without). The system's handle stays
// inside TFile; every one is close-on-exec (not inheritable on Windows), and
// interrupted calls are retried. A sharing lock ends with the close, also
// when a child started meanwhile still holds a copy of the handle.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Error.h"

namespace korvid::platform {

// What an open does when nothing exists at the path yet, or something does.
enum class KCreation {
  OpenExisting,  // creates nothing: NotFound when the path names nothing
  CreateNew,     // Exists when anything is there already
  OpenOrCreate,
};

struct TOpenOptions {
  bool Write = false;  // false: for reading
  KCreation Creation = KCreation::OpenExisting;
  // Writing: an existing file is emptied, with SharingLocks only once the
  // lock is held. Without locks, devices and pipes are written as they are.
  bool Truncate = false;
  // Sharing between processes as the file service needs it: a writer holds
  // the file alone, readers share it with each other. A lock that cannot be
  // had at once fails the open with SharingConflict. Without it nothing is
  // locked.
  bool SharingLocks = false;
  // Permission bits of a file the open creates, reduced by the umask.
  uint32_t NewFileMode = 0666;
};

// An open file; closed by the destructor. A directory is never opened.
class TFile {
 public:
  TFile() = default;
  ~TFile();
  TFile(TFile&& other) noexcept;
  TFile& operator=(TFile&& other) noexcept;
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;

  // Opens `path` as `options` say. Throws EOSError whose context names the
  // path: "Cannot open file <path>" for reading, "Cannot create file <path>"
  // when the open may create, "Cannot open <path> for writing" otherwise.
  static TFile Open(const std::string& path, const TOpenOptions& options);
  // A duplicate of standard output, for writing.
  static TFile StandardOutput();

  bool IsOpen() const { return handle_ >= 0; }
  // Reads up to `count` bytes; 0 at the end. Throws EOSError.
  int64_t Read(void* buf, int64_t count);
  // Writes all bytes. Throws EOSError.
  void Write(const void* buf, int64_t count);
  // Sets the permission bits; throws EOSError.
  void SetMode(uint32_t mode);
  // Closes; a failed close (a write lost) throws EOSError.
  void Close();

 private:
  TFile(intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void Release();
  intptr_t handle_ = -1;
  bool locked_ = false;  // holds a sharing lock, given up before the close
  std::string path_;
};

// The permission bits of a deployed file: 0755 for a program (ELF header or
// "#!"), 0644 otherwise, both reduced by the process umask.
uint32_t DeployedFileMode(bool program);
// True when the first bytes of a file mark it as a program.
bool LooksLikeProgram(const void* data, int64_t size);

}  // namespace korvid::platform
