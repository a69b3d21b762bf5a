// Client paths mapped into the session scratch directory, and restricted mode.
#include <cstdio>
#include <stdexcept>

#include "methods/ServerMethods.h"
#include "platform/Files.h"
#include "platform/PathChain.h"
#include "server/ServerContainer.h"
#include "util/Log.h"
#include "util/PathStyle.h"

namespace korvid {

using util::kNativeStyle;

namespace {

// The session directory for a session name beneath the base scratch
// directory. A name that climbs out of the base (".." segments) gets the base
// itself, so a session root never lies outside it.
std::string SessionDirFor(const std::string& base, const std::string& name) {
  if (name.empty()) return util::IncludeTrailingSeparator(base, kNativeStyle);
  const std::string root = util::IncludeTrailingSeparator(base, kNativeStyle);
  const std::string dir = util::IncludeTrailingSeparator(
      util::NormalizePath(root + util::ToNativeSeparators(name, kNativeStyle), kNativeStyle),
      kNativeStyle);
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
  return util::StartsWith(util::IncludeTrailingSeparator(real, kNativeStyle),
                          util::IncludeTrailingSeparator(realRoot, kNativeStyle));
}

}  // namespace

std::string TServerMethods::GetSessionScratchDir() {
  if (!FScratchDir.empty()) return FScratchDir;
  const std::string dir = SessionDirFor(TServerContainer::GetScratchDir(), FName);
  try {
    if (!platform::DirectoryExists(dir) && !platform::CreateDirectories(dir)) {
      // A line from a connection thread ends with a fresh prompt.
      // The text as formed from the base and the name: a named session's
      // directory without the trailing separator added here.
      const std::string shown =
          FName.empty() ? dir : util::ExcludeTrailingSeparator(dir, kNativeStyle);
      const std::string line = "\nUnable to create directory: " + shown + "\n>";
      std::fputs(line.c_str(), stdout);
      std::fflush(stdout);
    }
  } catch (...) {
    // The following file operation reports the problem.
  }
  FScratchDir = dir;
  return FScratchDir;
}

void TServerMethods::SetName(const std::string& Name) {
  // The name becomes part of every path of the session: it must make a path
  // the file system takes as it is.
  CheckPathText(SessionDirFor(TServerContainer::GetScratchDir(), Name));
  FName = Name;
  util::TLog::Write("Session name " + util::LogQuote(Name.substr(0, 256)));
}

std::string TServerMethods::ResolvePath(const std::string& P) {
  if (P.empty()) return std::string();
  std::string path = util::ResolveClientPath(GetSessionScratchDir(), P, kNativeStyle);
  CheckPathText(path);
  return path;
}

std::string TServerMethods::ResolveDir(const std::string& D) {
  std::string dir = util::ResolveClientDir(GetSessionScratchDir(), D, kNativeStyle);
  CheckPathText(dir);
  return dir;
}

std::string TServerMethods::ResolveFilePath(const std::string& Dir, const std::string& Name) {
  if (Name.empty()) return std::string();
  std::string path = util::ResolveClientFilePath(GetSessionScratchDir(), Dir, Name, kNativeStyle);
  CheckPathText(path);
  return path;
}

std::string TServerMethods::GetExtendedPath(const std::string& P) {
  if (P == FLastPath) return FLastExtendedPath;
  FLastExtendedPath = util::ExtendedPath(P, kNativeStyle);
  FLastPath = P;
  return FLastExtendedPath;
}

void TServerMethods::CheckRestricted(const std::string& Path, const std::string& Format) {
  CheckRestrictedChain(Path, Format, true);
}

void TServerMethods::CheckRestrictedEntry(const std::string& Path, const std::string& Format) {
  CheckRestrictedChain(Path, Format, false);
}

// The path must lie in the session scratch directory as written, and so must
// the place the system reaches through it: a link anywhere along the path
// (a deployed program can make one) may not lead the operation outside.
void TServerMethods::CheckRestrictedChain(const std::string& Path, const std::string& Format,
                                          bool followLast) {
  if (!TServerContainer::IsRestricted()) return;
  const std::string root = GetSessionScratchDir();
  if (util::IsInsideDirectory(Path, root, kNativeStyle)) {
    const std::string realRoot = platform::ResolveLinkChain(root, true);
    const std::string real = platform::ResolveLinkChain(GetExtendedPath(Path), followLast);
    if (RealPathInside(real, realRoot)) return;
  }
  throw methods::ERemoteError(kErrRestricted, util::ReplaceAll(Format, "%s", root));
}

}  // namespace korvid
