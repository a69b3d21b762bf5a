// A file's new content written under a temporary name beside it and moved
// over it in one step when complete: whoever opens the file sees the old
// content or the new one, never a part, and an upload that breaks off leaves
// the old file as it was.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Error.h"

namespace korvid::platform {

// The temporary name of a replacement for `name`: ".NAME.korvid-XXXXXX"
// with six random letters and digits (NAME cut short, at a character
// boundary, when the whole would pass the longest name a directory takes).
std::string ReplacementName(const std::string& name);
// True for a name ReplacementName can make; listings leave such names out.
bool IsReplacementName(const std::string& name);

// The targets this process is replacing at the moment, by path: a second
// replacement of one target is refused while the first is open.
bool ClaimReplacementTarget(const std::string& target);
void ReleaseReplacementTarget(const std::string& target);

// Where a confined replacement must stay: `Root`, a directory beneath `Top`
// (both absolute, as written). Top is opened by its path as it is; from it
// Root is reached without following any link, and from Root the target with
// links followed only while they stay beneath it. On Linux every step is
// taken through a descriptor (openat2 with RESOLVE_BENEATH where the kernel
// has it, else one component at a time with O_NOFOLLOW), so a directory
// swapped for a link while the call runs cannot lead it out. On Windows the
// confinement is not enforced here: the caller's check of the path is all.
struct TConfinement {
  std::string Top;
  std::string Root;
};
// Whether Begin keeps a confined replacement beneath its root on this
// system, so that a caller's check of the path before it adds nothing.
bool ConfinementEnforced();

class TFileReplacement {
 public:
  TFileReplacement() = default;
  ~TFileReplacement();  // discards an uncommitted replacement
  TFileReplacement(TFileReplacement&& other) noexcept;
  TFileReplacement& operator=(TFileReplacement&& other) noexcept;
  TFileReplacement(const TFileReplacement&) = delete;
  TFileReplacement& operator=(const TFileReplacement&) = delete;

  // Creates the temporary file beside `target`, whose directory must exist.
  // A link at the end of `target` is replaced where it leads (a link to
  // nothing where its text leads). While the replacement is open the target
  // is held as a writer holds a file: an existing target that another
  // process reads or writes, and a target this process replaces already,
  // fail with SharingConflict. Throws EOSError "Cannot create file <target>".
  // With `confine` the directories missing on the way are made here, and a
  // target that leads out of confine->Root (see TConfinement) raises
  // OutsideRoot before anything is made there.
  static TFileReplacement Begin(const std::string& target, const TConfinement* confine = nullptr);

  bool IsOpen() const { return file_ != -1; }
  // The path the content is replaced at (a link at the end followed).
  const std::string& Target() const { return target_; }
  // Writes all bytes to the temporary file. Throws EOSError.
  void Write(const void* buf, int64_t count);
  // Sets the permission bits and the last-write time of the new content.
  // Throw EOSError.
  void SetMode(uint32_t mode);
  void SetMTime(int64_t sec, int32_t nsec);
  // Closes the temporary file and moves it over the target. Throws EOSError
  // (the temporary file is removed then, the target left as it was).
  void Commit();
  // Closes and removes the temporary file; the target stays as it was.
  void Discard() noexcept;

 private:
  void Release() noexcept;

  intptr_t dir_ = -1;   // the target's directory (where the system has one)
  intptr_t file_ = -1;  // the temporary file
  intptr_t lock_ = -1;  // the existing target, held while it is replaced
  bool registered_ = false;
  std::string target_;  // the final path
  std::string dirPath_;
  std::string name_;  // the target's name in its directory
  std::string temp_;  // the temporary name in the same directory
};

}  // namespace korvid::platform
