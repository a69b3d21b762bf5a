#include "client/Sync.h"

#include <algorithm>
#include <map>
#include <set>

#include "platform/LocalFiles.h"

namespace korvid::client {

namespace {
namespace local = platform::local;

void Scan(const std::string& dir, const std::string& rel, std::vector<TLocalTreeFile>& out,
          std::vector<std::string>* warnings) {
  for (const local::TDirEntry& e : local::ReadDirectory(dir)) {
    const std::string path = dir + "/" + e.Name;
    const std::string relPath = rel.empty() ? e.Name : rel + "/" + e.Name;
    if (e.Name.find('\\') != std::string::npos) {
      if (warnings) warnings->push_back("skipped " + path + ": the name holds a backslash");
      continue;
    }
    switch (e.Info.Kind) {
      case local::EEntryKind::File:
        out.push_back({relPath, path, e.Info.Size, TimeStampFromFileTime(e.Info.MtimeNs)});
        break;
      case local::EEntryKind::Directory:
        if (e.Info.IsLink) {
          if (warnings) warnings->push_back("skipped " + path + ": link to a directory");
        } else {
          Scan(path, relPath, out, warnings);
        }
        break;
      case local::EEntryKind::Other:
        if (warnings) warnings->push_back("skipped " + path + ": not a regular file");
        break;
    }
  }
}
}  // namespace

std::vector<TLocalTreeFile> ScanLocalTree(const std::string& root,
                                          std::vector<std::string>* warnings) {
  std::vector<TLocalTreeFile> out;
  std::string dir = root;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  Scan(dir, "", out, warnings);
  std::sort(out.begin(), out.end(),
            [](const TLocalTreeFile& a, const TLocalTreeFile& b) { return a.RelPath < b.RelPath; });
  return out;
}

std::vector<std::string> ParentDirs(const std::string& relPath) {
  std::vector<std::string> dirs;
  for (size_t pos = relPath.find('/'); pos != std::string::npos; pos = relPath.find('/', pos + 1)) {
    dirs.push_back(relPath.substr(0, pos));
  }
  return dirs;
}

TSyncPlan PlanSync(const std::vector<TLocalTreeFile>& local,
                   const std::vector<TRemoteTreeEntry>& remote) {
  std::map<std::string, const TRemoteTreeEntry*> remoteByPath;
  for (const TRemoteTreeEntry& r : remote) remoteByPath[r.RelPath] = &r;

  std::set<std::string> localFiles;
  std::set<std::string> neededDirs;
  for (const TLocalTreeFile& f : local) {
    localFiles.insert(f.RelPath);
    for (std::string& d : ParentDirs(f.RelPath)) neededDirs.insert(std::move(d));
  }

  TSyncPlan plan;
  for (const TLocalTreeFile& f : local) {
    auto it = remoteByPath.find(f.RelPath);
    if (it == remoteByPath.end()) {
      plan.Uploads.push_back({f, EUploadReason::New});
    } else if (it->second->IsDir) {
      plan.ReplaceDirs.push_back(f.RelPath);
      plan.Uploads.push_back({f, EUploadReason::ReplacesDirectory});
    } else if (it->second->Size != f.Size || !(it->second->Stamp == f.Stamp)) {
      plan.Uploads.push_back({f, EUploadReason::Changed});
    } else {
      plan.Unchanged.push_back(f.RelPath);
      plan.UnchangedBytes += f.Size;
    }
  }
  for (const TPlannedUpload& u : plan.Uploads) plan.UploadBytes += u.File.Size;
  std::sort(plan.ReplaceDirs.begin(), plan.ReplaceDirs.end());

  // Remote entries beneath a replaced directory go with it.
  auto underReplaced = [&](const std::string& rel) {
    for (const std::string& d : ParentDirs(rel)) {
      if (std::binary_search(plan.ReplaceDirs.begin(), plan.ReplaceDirs.end(), d)) return true;
    }
    return false;
  };
  for (const TRemoteTreeEntry& r : remote) {
    if (r.IsDir) {
      if (!neededDirs.count(r.RelPath) && !localFiles.count(r.RelPath) &&
          !underReplaced(r.RelPath)) {
        plan.RemoveDirs.push_back(r.RelPath);
      }
    } else if (!localFiles.count(r.RelPath)) {
      plan.RemoveFiles.push_back(r.RelPath);
      plan.RemoveBytes += r.Size;
    }
  }
  // Files beneath a replaced directory go with it before the uploads; the
  // clean is for everything else.
  plan.Clean = !plan.RemoveDirs.empty() ||
               std::any_of(plan.RemoveFiles.begin(), plan.RemoveFiles.end(),
                           [&](const std::string& f) { return !underReplaced(f); });
  std::stable_sort(
      plan.Uploads.begin(), plan.Uploads.end(),
      [](const TPlannedUpload& a, const TPlannedUpload& b) { return a.File.Size > b.File.Size; });
  return plan;
}

std::string BuildKeepList(const std::string& remoteDir, const std::vector<TLocalTreeFile>& local) {
  std::string text = "\xEF\xBB\xBF";
  std::string prefix = remoteDir;
  while (!prefix.empty() && (prefix.back() == '/' || prefix.back() == '\\')) prefix.pop_back();
  for (const TLocalTreeFile& f : local) {
    // The server drops the directory prefix it was given and resolves the
    // rest beneath that directory, so a full path keeps a local sub-directory
    // that happens to share the directory's name apart from it.
    text += prefix.empty() ? f.RelPath : prefix + "/" + f.RelPath;
    text += '\n';
  }
  return text;
}

}  // namespace korvid::client
