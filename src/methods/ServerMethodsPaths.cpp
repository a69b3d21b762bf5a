// Client paths mapped into the session scratch directory, and restricted mode.
#include <cstdio>

#include "methods/ServerMethods.h"
#include "platform/Files.h"
#include "server/ServerContainer.h"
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

std::string TServerMethods::ResolvePath(const std::string& P) {
  if (P.empty()) return std::string();
  return util::ResolveClientPath(GetSessionScratchDir(), P, kNativeStyle);
}

std::string TServerMethods::ResolveDir(const std::string& D) {
  return util::ResolveClientDir(GetSessionScratchDir(), D, kNativeStyle);
}

std::string TServerMethods::ResolveFilePath(const std::string& Dir, const std::string& Name) {
  if (Name.empty()) return std::string();
  return util::ResolveClientFilePath(GetSessionScratchDir(), Dir, Name, kNativeStyle);
}

std::string TServerMethods::GetExtendedPath(const std::string& P) {
  if (P == FLastPath) return FLastExtendedPath;
  FLastExtendedPath = util::ExtendedPath(P, kNativeStyle);
  FLastPath = P;
  return FLastExtendedPath;
}

bool TServerMethods::CheckRestricted(const std::string& Path, const std::string& Format) {
  if (!TServerContainer::IsRestricted()) return true;
  const std::string root = GetSessionScratchDir();
  if (util::IsInsideDirectory(Path, root, kNativeStyle)) return true;
  SetError(util::ReplaceAll(Format, "%s", root), kErrRestricted);
  return false;
}

bool TServerMethods::CheckRestrictedWrite(const std::string& Path, const std::string& Format) {
  if (!CheckRestricted(Path, Format)) return false;
  if (!TServerContainer::IsRestricted() || !platform::IsSymLink(GetExtendedPath(Path))) return true;
  const std::string root = GetSessionScratchDir();
  const std::string realRoot =
      util::IncludeTrailingSeparator(platform::RealPath(root), kNativeStyle);
  const std::string target = platform::RealPath(GetExtendedPath(Path));
  if (!target.empty() && util::IsInsideDirectory(target, realRoot, kNativeStyle)) return true;
  SetError(util::ReplaceAll(Format, "%s", root), kErrRestricted);
  return false;
}

}  // namespace korvid
