// Symbolic links: a path reported as its own target, and link creation.
#include "methods/FileService.h"
#include "methods/SessionPaths.h"
#include "platform/Files.h"

namespace korvid::methods {

namespace {
const char* const kCopyOutside =
    "Copying file(s) to directory outside '%s' is not allowed; KorvidServer is running in "
    "restricted mode";
}  // namespace

bool TFileService::GetSymLinkTargetPath(const std::string& Path, std::string& TargetPath) {
  TargetPath = Path;
  return platform::FileExists(paths_.ExtendedPath(paths_.ResolvePath(Path)));
}

bool TFileService::CreateSymLink(const std::string& Path, const std::string& LinkPath) {
  return MakeSymLink(paths_.ResolvePath(Path), paths_.ResolvePath(LinkPath), false);
}

bool TFileService::MakeSymLink(const std::string& target, const std::string& link,
                               bool directoryTarget) {
  const std::string extTarget = paths_.ExtendedPath(target);
  if (!platform::FileExists(extTarget) &&
      !(directoryTarget && platform::DirectoryExists(extTarget))) {
    throw ERemoteError(kErrNotFound, "File does not exist: " + target);
  }
  // Creating a link is a write: in restricted mode it stays in the session.
  paths_.CheckRestrictedEntry(link, kCopyOutside);
  return platform::CreateSymLink(target, link);
}

}  // namespace korvid::methods
