// Client paths mapped into the session scratch directory, and restricted mode.
#include "methods/SessionPaths.h"

#include "util/ConsoleLine.h"

#include <cstdio>
#include <stdexcept>

#include "methods/RemoteError.h"
#include "platform/Files.h"
#include "platform/NativePaths.h"
#include "platform/PathChain.h"
#include "util/Log.h"
#include "util/PathStyle.h"

namespace korvid::methods {

namespace {

// The session directory for a session name beneath the base scratch
// directory. A name that climbs out of the base (".." segments) gets the base
// itself, so a session root never lies outside it.
std::string SessionDirFor(const std::string& base, const std::string& name) {
  if (name.empty()) return util::IncludeTrailingSeparator(base, platform::NativePathStyle());
  const std::string root = util::IncludeTrailingSeparator(base, platform::NativePathStyle());
  const std::string dir = util::IncludeTrailingSeparator(
      util::NormalizePath(root + util::ToNativeSeparators(name, platform::NativePathStyle()),
                          platform::NativePathStyle()),
      platform::NativePathStyle());
  return util::StartsWith(dir, root) ? dir : root;
}

// A path for an error text: odd bytes shown as \xHH, a very long one cut.
std::string QuotePath(const std::string& path) {
  constexpr size_t kShown = 240;
  if (path.size() <= kShown) return util::LogQuote(path);
  return util::LogQuote(path.substr(0, kShown)) + "...";
}

// Raises the bad-path error when the file system cannot take `local` as it
// stands (a NUL, a path or name too long); nothing has been touched then.
void CheckPathText(const std::string& local) {
  const std::string fault = platform::PathTextFault(local);
  if (!fault.empty()) throw std::runtime_error("Invalid path " + QuotePath(local) + ": " + fault);
}

// True when the real path `real` lies in the directory `realRoot` (both with
// every link resolved).
bool RealPathInside(const std::string& real, const std::string& realRoot) {
  if (real.empty() || realRoot.empty()) return false;
  return util::StartsWith(util::IncludeTrailingSeparator(real, platform::NativePathStyle()),
                          util::IncludeTrailingSeparator(realRoot, platform::NativePathStyle()));
}

// True when the session directory `root` (beneath `base`, both as written)
// is the directory the system reaches through it: every link is resolved in
// the base, none between the base and the session directory. A session named
// through a link ("a/evil" where "a/evil" leads elsewhere) has no directory
// of its own that restricted mode could keep its writes in.
// With `resolved`, the root's real path is left there for the caller.
bool SessionRootIsReal(const std::string& base, const std::string& root,
                       std::string* resolved = nullptr) {
  const std::string baseDir = util::IncludeTrailingSeparator(base, platform::NativePathStyle());
  if (!util::StartsWith(root, baseDir)) return false;
  const std::string realBase = platform::ResolveLinkChain(baseDir, true);
  const std::string realRoot = platform::ResolveLinkChain(root, true);
  if (resolved) *resolved = realRoot;
  if (realBase.empty() || realRoot.empty()) return false;
  const std::string expected =
      util::IncludeTrailingSeparator(realBase, platform::NativePathStyle()) +
      root.substr(baseDir.size());
  return util::IncludeTrailingSeparator(realRoot, platform::NativePathStyle()) ==
         util::IncludeTrailingSeparator(expected, platform::NativePathStyle());
}

}  // namespace

void TSessionPaths::SetName(const std::string& name) {
  CheckPathText(SessionDirFor(settings_.BaseScratchDir(), name));
  name_ = name;
  util::TLog::Write("Session name " + util::LogQuote(name.substr(0, 256)));
}

std::string TSessionPaths::ScratchDir() {
  if (!scratchDir_.empty()) return scratchDir_;
  const std::string dir = SessionDirFor(settings_.BaseScratchDir(), name_);
  try {
    // In restricted mode nothing is created through a link on the way to
    // the session directory: it would land outside the base.
    const bool allowed =
        !settings_.Restricted() || SessionRootIsReal(settings_.BaseScratchDir(), dir);
    if (!platform::DirectoryExists(dir) && (!allowed || !platform::CreateDirectories(dir))) {
      // A line from a connection thread ends with a fresh prompt.
      // The text as formed from the base and the name: a named session's
      // directory without the trailing separator added here.
      const std::string shown =
          name_.empty() ? dir : util::ExcludeTrailingSeparator(dir, platform::NativePathStyle());
      util::WriteConsoleLine("\nUnable to create directory: " + shown);
    }
  } catch (...) {
    // The following file operation reports the problem.
  }
  scratchDir_ = dir;
  return scratchDir_;
}

std::string TSessionPaths::ResolvePath(const std::string& path) {
  if (path.empty()) return std::string();
  std::string local = util::ResolveClientPath(ScratchDir(), path, platform::NativePathStyle());
  CheckPathText(local);
  return local;
}

std::string TSessionPaths::ResolveDir(const std::string& dir) {
  std::string local = util::ResolveClientDir(ScratchDir(), dir, platform::NativePathStyle());
  CheckPathText(local);
  return local;
}

std::string TSessionPaths::ResolveFilePath(const std::string& dir, const std::string& name) {
  if (name.empty()) return std::string();
  std::string local =
      util::ResolveClientFilePath(ScratchDir(), dir, name, platform::NativePathStyle());
  CheckPathText(local);
  return local;
}

std::string TSessionPaths::ExtendedPath(const std::string& path) {
  if (path == lastPath_) return lastExtendedPath_;
  lastExtendedPath_ = util::ExtendedPath(path, platform::NativePathStyle());
  lastPath_ = path;
  return lastExtendedPath_;
}

void TSessionPaths::CheckRestricted(const std::string& path, const std::string& format) {
  CheckRestrictedChain(path, format, true);
}

void TSessionPaths::CheckRestrictedEntry(const std::string& path, const std::string& format) {
  CheckRestrictedChain(path, format, false);
}

// The path must lie in the session scratch directory as written, and so must
// the place the system reaches through it: a link anywhere along the path
// (a deployed program can make one) may not lead the operation outside. The
// session directory itself must be reached without a link from the base: the
// place a linked one leads to belongs to somebody else.
void TSessionPaths::CheckRestrictedChain(const std::string& path, const std::string& format,
                                         bool followLast) {
  if (!settings_.Restricted()) return;
  const std::string root = ScratchDir();
  std::string realRoot;  // resolved once, by the check that the root is real
  if (util::IsInsideDirectory(path, root, platform::NativePathStyle()) &&
      SessionRootIsReal(settings_.BaseScratchDir(), root, &realRoot)) {
    const std::string real = platform::ResolveLinkChain(ExtendedPath(path), followLast);
    if (RealPathInside(real, realRoot)) return;
  }
  throw Refusal(format);
}

std::optional<platform::TConfinement> TSessionPaths::Confinement() {
  if (!settings_.Restricted()) return std::nullopt;
  return platform::TConfinement{
      util::IncludeTrailingSeparator(settings_.BaseScratchDir(), platform::NativePathStyle()),
      ScratchDir()};
}

ERemoteError TSessionPaths::Refusal(const std::string& format) {
  return ERemoteError(kErrRestricted, util::ReplaceAll(format, "%s", ScratchDir()));
}

std::string TSessionPaths::ExpandPath(const std::string& path) {
  const std::string install =
      util::ExcludeTrailingSeparator(settings_.InstallDir(), platform::NativePathStyle());
  return ResolvePath(util::ReplaceAll(path, "$(KORVID)", install));
}

void TSessionPaths::ExpandAllPaths(const std::string& paths, std::string& expanded) {
  expanded.clear();
  const std::string list =
      util::PreparePathList(paths, settings_.InstallDir(), platform::NativePathStyle());
  // Appended in place: the list is never copied, so the cost grows with the
  // input's length only.
  for (const std::string& item : util::SplitPathList(list)) {
    util::AppendPathTo(expanded, ResolvePath(item));
  }
}

}  // namespace korvid::methods
