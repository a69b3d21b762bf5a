// Symbolic links and the expansion of client path texts.
#include "methods/ServerMethods.h"
#include "platform/Files.h"
#include "server/ServerContainer.h"
#include "util/PathStyle.h"

namespace korvid {

using util::kNativeStyle;

namespace {
const char* const kCopyOutside =
    "Copying file(s) to directory outside '%s' is not allowed; KorvidServer is running in "
    "restricted mode";
}  // namespace

TJson TServerMethods::GetSymLinkInfo(const std::string& /*Path*/) {
  return nullptr;
}

bool TServerMethods::GetSymLinkTargetPath(const std::string& Path, std::string& TargetPath) {
  TargetPath = Path;
  return platform::FileExists(GetExtendedPath(ResolvePath(Path)));
}

bool TServerMethods::CreateSymLink(const std::string& Path, const std::string& LinkPath) {
  const std::string target = ResolvePath(Path);
  if (!platform::FileExists(GetExtendedPath(target))) {
    throw methods::ERemoteError(kErrNotFound, "File does not exist: " + target);
  }
  const std::string link = ResolvePath(LinkPath);
  // Creating a link is a write: in restricted mode it stays in the session.
  CheckRestrictedEntry(link, kCopyOutside);
  return platform::CreateSymLink(target, link);
}

bool TServerMethods::ExpandPath(const std::string& Path, std::string& NewPath) {
  const std::string install =
      util::ExcludeTrailingSeparator(TServerContainer::GetInstallDir(), kNativeStyle);
  NewPath = ResolvePath(util::ReplaceAll(Path, "$(KORVID)", install));
  return true;
}

bool TServerMethods::ExpandAllPaths(const std::string& Paths, std::string& NewPaths) {
  NewPaths.clear();
  const std::string list =
      util::PreparePathList(Paths, TServerContainer::GetInstallDir(), kNativeStyle);
  // Appended in place: the list is never copied, so the cost grows with the
  // input's length only. A failing item leaves those before it in NewPaths.
  for (const std::string& item : util::SplitPathList(list)) {
    util::AppendPathTo(NewPaths, ResolvePath(item));
  }
  return true;
}

}  // namespace korvid
