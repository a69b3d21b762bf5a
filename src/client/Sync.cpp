/*
 * Builds the local side of a tree upload and the plan that brings a remote tree in line with it.
 * ScanLocalTree walks the local root recursively through a shared TScan, filters names with
 * TExcludeList (whose globs GlobMatch evaluates) and sorts files by relative path. It can also
 * collect directories and in-tree links on the side. StampForServer can replace the locally
 * computed stamps with the server's conversion before PlanSync compares them with the remote ones.
 * PlanSync matches local and remote entries by relative path and sorts them into uploads,
 * removals, replacements and directories to create.
 */
#include "client/Sync.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include <stdexcept>

#include "platform/Files.h"
#include "util/PathStyle.h"

namespace korvid::client {

namespace {

// Shared across the whole recursive scan: the resolved root for inside/outside checks, plus the
// sinks that results go to. Warnings may be null, and then warnings are dropped.
struct TScan {
  std::string RealRoot;  // with a trailing separator
  TScanOptions Options;
  std::vector<TLocalTreeFile>* Out;
  std::vector<std::string>* Warnings;
  void Warn(const std::string& text) {
    if (Warnings) Warnings->push_back(text);
  }
};

// A link to a file: whether it may be uploaded, with a warning when it
// leads out of the tree.
bool LinkAllowed(TScan& scan, const std::string& path) {
  const std::string target = platform::RealPath(path);
  // The root carries a trailing separator, so /w/root2 does not pass as inside /w/root/. An empty
  // resolved path counts as outside.
  if (!target.empty() && target.rfind(scan.RealRoot, 0) == 0) return true;
  if (scan.Options.CopyOutsideLinks) {
    scan.Warn("uploading " + path + ": a link leading out of the tree, to " + target);
    return true;
  }
  scan.Warn("skipped " + path + ": a link leading out of the tree, to " + target +
            " (--copy-links uploads it)");
  return false;
}

// A link's final target relative to the root ("/"-separated), when it lies
// inside the tree and is not left out; nullopt otherwise.
std::optional<std::string> InsideTarget(TScan& scan, const std::string& path) {
  const std::string target = platform::RealPath(path);
  // A target equal to the root itself is not inside, because its relative part would be empty.
  if (target.size() <= scan.RealRoot.size() || target.rfind(scan.RealRoot, 0) != 0) {
    return std::nullopt;
  }
  std::string rel = target.substr(scan.RealRoot.size());
  std::replace(rel.begin(), rel.end(), '\\', '/');
  // The target's parents are checked too: the scan never reached it along its own path, so an
  // excluded directory above it would otherwise let it through.
  if (scan.Options.Exclude && scan.Options.Exclude->ExcludesWithParents(rel, false)) {
    return std::nullopt;
  }
  return rel;
}

// A link that is deployed as a link: true when it was recorded.
bool RecordLink(TScan& scan, const std::string& path, const std::string& relPath) {
  // Without a Links sink nothing is recorded. File links then fall to LinkAllowed, and directory
  // links are skipped.
  if (!scan.Options.Links) return false;
  std::optional<std::string> target = InsideTarget(scan, path);
  if (!target) return false;
  scan.Options.Links->push_back({relPath, *target});
  return true;
}

void Scan(TScan& scan, const std::string& dir, const std::string& rel) {
  for (const platform::TDirEntry& e : platform::ListDirectory(dir)) {
    const std::string path = util::JoinPath(dir, e.Name, platform::NativePathStyle());
    const std::string relPath = util::JoinPath(rel, e.Name, util::PathStyle::Posix);
    const bool isDir = e.Info.Kind == platform::KFileKind::Directory;
    // Excluded entries are dropped before anything else, so an excluded directory is never
    // descended and gives no warning.
    if (scan.Options.Exclude && scan.Options.Exclude->Excludes(relPath, isDir)) continue;
    // Names holding a backslash are skipped with a warning rather than uploaded.
    if (e.Name.find('\\') != std::string::npos) {
      scan.Warn("skipped " + path + ": the name holds a backslash");
      continue;
    }
    switch (e.Info.Kind) {
      case platform::KFileKind::File:
        // A file link pointing inside the tree is recorded as a link. Otherwise LinkAllowed
        // decides whether it is uploaded as a regular file. Short-circuiting keeps LinkAllowed's
        // warnings away from recorded links.
        if (e.Info.IsLink && (RecordLink(scan, path, relPath) || !LinkAllowed(scan, path))) break;
        scan.Out->push_back({relPath, path, e.Info.Size, TimeStampFromFileTime(e.Info.MTimeNs()),
                             e.Info.MTimeNs()});
        break;
      case platform::KFileKind::Directory:
        if (e.Info.IsLink) {
          if (!RecordLink(scan, path, relPath))
            scan.Warn("skipped " + path + ": link to a directory");
        } else {
          // Directories are recorded before their content is scanned; the list is sorted at the
          // end.
          if (scan.Options.Dirs) scan.Options.Dirs->push_back(relPath);
          Scan(scan, path, relPath);
        }
        break;
      case platform::KFileKind::Other:
        scan.Warn("skipped " + path + ": not a regular file");
        break;
    }
  }
}

bool MatchFrom(const std::string& p, size_t pi, const std::string& t, size_t ti) {
  while (pi < p.size()) {
    if (p[pi] == '*') {
      // A single * matches within one path component, while ** also crosses "/". E.g. "*.o"
      // matches "b.o" but not "a/b.o"; "**.o" matches both.
      const bool any = pi + 1 < p.size() && p[pi + 1] == '*';
      const size_t rest = pi + (any ? 2 : 1);
      // Each split point from ti on is tried, shortest first, by matching the rest of the pattern
      // there.
      for (size_t s = ti;; ++s) {
        if (MatchFrom(p, rest, t, s)) return true;
        if (s == t.size() || (!any && t[s] == '/')) return false;
      }
    }
    if (ti == t.size()) return false;
    if (p[pi] == '?') {
      if (t[ti] == '/') return false;
    } else if (p[pi] == '[' && p.find(']', pi + 2) != std::string::npos) {
      size_t i = pi + 1;
      const bool negate = p[i] == '!' || p[i] == '^';
      if (negate) ++i;
      bool in = false;
      const size_t close = p.find(']', i + 1);
      for (; i < close; ++i) {
        // A range like a-z needs a character between the - and the closing ]; a - just before ] is
        // a literal member.
        if (i + 2 < close && p[i + 1] == '-') {
          in = in || (t[ti] >= p[i] && t[ti] <= p[i + 2]);
          i += 2;
        } else {
          in = in || t[ti] == p[i];
        }
      }
      // A class never matches "/", negated or not.
      if (in == negate || t[ti] == '/') return false;
      pi = close;
    } else {
      // A backslash makes the next character literal; a trailing backslash matches itself.
      if (p[pi] == '\\' && pi + 1 < p.size()) ++pi;
      if (p[pi] != t[ti]) return false;
    }
    ++pi;
    ++ti;
  }
  // The text must be used up as well, so a pattern that ends early does not match a longer path.
  return ti == t.size();
}
}  // namespace

// One batched conversion covers all files. StampsOf returns one stamp per time in input order, so
// index i pairs each file with its own stamp.
void StampForServer(std::vector<TLocalTreeFile>& files, TServerClock& clock) {
  std::vector<int64_t> times;
  times.reserve(files.size());
  for (const TLocalTreeFile& f : files) times.push_back(f.MtimeNs);
  std::vector<TTimeStamp> stamps = clock.StampsOf(times);
  for (size_t i = 0; i < files.size(); ++i) files[i].Stamp = stamps[i];
}

bool GlobMatch(const std::string& pattern, const std::string& path) {
  return MatchFrom(pattern, 0, path, 0);
}

void TExcludeList::Add(const std::string& pattern) {
  TPattern p;
  p.Glob = pattern;
  // A trailing / makes the pattern directory-only and is stripped. A lone "/" is kept whole, then
  // becomes empty once its leading / goes, and throws below.
  if (p.Glob.size() > 1 && p.Glob.back() == '/') {
    p.DirOnly = true;
    while (p.Glob.size() > 1 && p.Glob.back() == '/') p.Glob.pop_back();
  }
  p.Anchored = p.Glob.find('/') != std::string::npos;
  while (!p.Glob.empty() && p.Glob.front() == '/') p.Glob.erase(0, 1);
  if (p.Glob.empty()) throw std::invalid_argument("an exclude pattern must not be empty");
  patterns_.push_back(std::move(p));
}

void TExcludeList::AddLines(const std::string& text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Carriage returns are stripped for CRLF text. Blank lines and lines starting with # are
    // skipped; any other line is taken as is, spaces included.
    if (line.empty() || line[0] == '#') continue;
    Add(line);
  }
}

bool TExcludeList::Excludes(const std::string& relPath, bool isDir) const {
  const size_t slash = relPath.rfind('/');
  const std::string name = slash == std::string::npos ? relPath : relPath.substr(slash + 1);
  for (const TPattern& p : patterns_) {
    // Directory-only patterns ignore files, so "logs/" excludes a directory named logs but not a
    // file of that name.
    if (p.DirOnly && !isDir) continue;
    if (GlobMatch(p.Glob, p.Anchored ? relPath : name)) return true;
  }
  return false;
}

bool TExcludeList::ExcludesWithParents(const std::string& relPath, bool isDir) const {
  // For paths the walk did not reach step by step, each ancestor is tested as a directory: "a/b/c"
  // checks "a" and "a/b" before "a/b/c" itself.
  for (const std::string& d : ParentDirs(relPath)) {
    if (Excludes(d, true)) return true;
  }
  return Excludes(relPath, isDir);
}

std::vector<TLocalTreeFile> ScanLocalTree(const std::string& root,
                                          std::vector<std::string>* warnings,
                                          const TScanOptions& options) {
  std::vector<TLocalTreeFile> out;
  const util::PathStyle style = platform::NativePathStyle();
  std::string dir = root;
  // Trailing separators go, but a drive's root ("C:\") stays whole.
  while (dir.size() > 1 && (dir.back() == '/' || util::IsSeparator(dir.back(), style)) &&
         !(dir.size() == 3 && dir[1] == ':')) {
    dir.pop_back();
  }
  // RealRoot is the resolved root plus a separator, so link targets are compared with where the
  // tree really lies; the walk itself uses the path as given.
  TScan scan{util::IncludeTrailingSeparator(platform::RealPath(dir), style), options, &out,
             warnings};
  Scan(scan, dir, "");
  // The walk yields entries in directory order; sorting by RelPath gives a byte-wise order that
  // does not depend on the platform.
  std::sort(out.begin(), out.end(),
            [](const TLocalTreeFile& a, const TLocalTreeFile& b) { return a.RelPath < b.RelPath; });
  if (options.Dirs) std::sort(options.Dirs->begin(), options.Dirs->end());
  if (options.Links) {
    std::sort(
        options.Links->begin(), options.Links->end(),
        [](const TLocalTreeLink& a, const TLocalTreeLink& b) { return a.RelPath < b.RelPath; });
  }
  return out;
}

std::vector<std::string> ParentDirs(const std::string& relPath) {
  std::vector<std::string> dirs;
  // Collects every prefix ending before a /: "a/b/c" gives "a" and "a/b", and a name without /
  // gives nothing.
  for (size_t pos = relPath.find('/'); pos != std::string::npos; pos = relPath.find('/', pos + 1)) {
    dirs.push_back(relPath.substr(0, pos));
  }
  return dirs;
}

TSyncPlan PlanSync(const std::vector<TLocalTreeFile>& local,
                   const std::vector<TRemoteTreeEntry>& remote,
                   const std::vector<std::string>& localDirs,
                   const std::vector<TLocalTreeLink>& localLinks) {
  std::map<std::string, const TRemoteTreeEntry*> remoteByPath;
  // The map holds pointers into `remote`, which must stay unchanged for the rest of this call.
  for (const TRemoteTreeEntry& r : remote) remoteByPath[r.RelPath] = &r;
  auto remoteRealDir = [&](const std::string& rel) {
    auto it = remoteByPath.find(rel);
    return it != remoteByPath.end() && it->second->IsDir && !it->second->IsLink;
  };
  auto remoteDirLink = [&](const std::string& rel) {
    auto it = remoteByPath.find(rel);
    return it != remoteByPath.end() && it->second->IsLink;
  };

  // Local entries that are not directories: files and links.
  std::set<std::string> localFiles;
  std::set<std::string> neededDirs;
  // Directories that hold something locally (the others are empty).
  std::set<std::string> filledDirs;
  // neededDirs gets every directory that must exist remotely; filledDirs only those that hold a
  // file, link or subdirectory.
  auto addParents = [&](const std::string& rel) {
    for (std::string& d : ParentDirs(rel)) {
      filledDirs.insert(d);
      neededDirs.insert(std::move(d));
    }
  };
  for (const TLocalTreeFile& f : local) {
    localFiles.insert(f.RelPath);
    addParents(f.RelPath);
  }
  for (const TLocalTreeLink& l : localLinks) {
    localFiles.insert(l.RelPath);
    addParents(l.RelPath);
  }
  // Explicitly listed directories are needed but count as filled only when something lies beneath
  // them.
  for (const std::string& d : localDirs) {
    neededDirs.insert(d);
    addParents(d);
  }

  TSyncPlan plan;
  for (const TLocalTreeFile& f : local) {
    auto it = remoteByPath.find(f.RelPath);
    if (it == remoteByPath.end()) {
      plan.Uploads.push_back({f, KUploadReason::New});
    } else if (it->second->IsLink) {
      plan.RemoveLinks.push_back(f.RelPath);
      plan.Uploads.push_back({f, KUploadReason::New});
    } else if (it->second->IsDir) {
      plan.ReplaceDirs.push_back(f.RelPath);
      plan.Uploads.push_back({f, KUploadReason::ReplacesDirectory});
    } else if (it->second->Size != f.Size || !(it->second->Stamp == f.Stamp)) {
      plan.Uploads.push_back({f, KUploadReason::Changed});
    } else {
      plan.Unchanged.push_back(f.RelPath);
      plan.UnchangedBytes += f.Size;
    }
  }
  for (const TLocalTreeLink& l : localLinks) {
    // A local link over a real remote directory replaces that directory too.
    if (remoteRealDir(l.RelPath)) plan.ReplaceDirs.push_back(l.RelPath);
  }
  for (const std::string& d : localDirs) {
    if (remoteDirLink(d)) plan.RemoveLinks.push_back(d);
  }
  plan.Links = localLinks;
  for (const TPlannedUpload& u : plan.Uploads) plan.UploadBytes += u.File.Size;
  // ReplaceDirs must be sorted before underReplaced below, which binary-searches it.
  std::sort(plan.ReplaceDirs.begin(), plan.ReplaceDirs.end());
  std::sort(plan.RemoveLinks.begin(), plan.RemoveLinks.end());

  // Remote entries beneath a replaced directory go with it.
  auto underReplaced = [&](const std::string& rel) {
    for (const std::string& d : ParentDirs(rel)) {
      if (std::binary_search(plan.ReplaceDirs.begin(), plan.ReplaceDirs.end(), d)) return true;
    }
    return false;
  };
  for (const TRemoteTreeEntry& r : remote) {
    if (r.IsDir) {
      // A remote directory stays when it is needed locally, when a file or link replaces it, or
      // when it lies beneath a replaced directory and goes with that.
      if (!neededDirs.count(r.RelPath) && !localFiles.count(r.RelPath) &&
          !underReplaced(r.RelPath)) {
        plan.RemoveDirs.push_back(r.RelPath);
      }
    } else if (!localFiles.count(r.RelPath)) {
      // Every remote non-directory without a local counterpart is listed, including those beneath
      // replaced directories; they count in RemoveBytes too.
      plan.RemoveFiles.push_back(r.RelPath);
      plan.RemoveBytes += r.Size;
    }
  }
  // Files beneath a replaced directory go with it before the uploads; the
  // clean is for everything else.
  plan.Clean = !plan.RemoveDirs.empty() ||
               std::any_of(plan.RemoveFiles.begin(), plan.RemoveFiles.end(),
                           [&](const std::string& f) { return !underReplaced(f); });
  // The clean takes empty directories along: those that are empty locally
  // are made again after it.
  for (const std::string& d : localDirs) {
    // A local directory is created when no real remote directory exists, or, with a clean, when it
    // is empty locally. E.g. local a/b/f.txt and an empty a/e give filledDirs {a, a/b}. a/e is
    // then recreated after the clean, while a and a/b are created only if missing remotely.
    if (!remoteRealDir(d) || (plan.Clean && !filledDirs.count(d))) plan.CreateDirs.push_back(d);
  }
  // Largest uploads come first; the stable sort keeps equal sizes in the input's order.
  std::stable_sort(
      plan.Uploads.begin(), plan.Uploads.end(),
      [](const TPlannedUpload& a, const TPlannedUpload& b) { return a.File.Size > b.File.Size; });
  return plan;
}

std::string BuildKeepList(const std::string& remoteDir, const std::vector<TLocalTreeFile>& local,
                          const std::vector<std::string>& alsoKeep) {
  std::string text = "\xEF\xBB\xBF";
  // Trailing separators are trimmed so that each line joins with exactly one /: "/srv/app/" and
  // "bin/run" give "/srv/app/bin/run".
  std::string prefix = remoteDir;
  while (!prefix.empty() && (prefix.back() == '/' || prefix.back() == '\\')) prefix.pop_back();
  for (const TLocalTreeFile& f : local) {
    // The server drops the directory prefix it was given and resolves the
    // rest beneath that directory, so a full path keeps a local sub-directory
    // that happens to share the directory's name apart from it.
    text += prefix.empty() ? f.RelPath : prefix + "/" + f.RelPath;
    text += '\n';
  }
  // Extra relative paths are kept under the same prefix; with an empty prefix, paths are written
  // as they are.
  for (const std::string& rel : alsoKeep) {
    text += prefix.empty() ? rel : prefix + "/" + rel;
    text += '\n';
  }
  return text;
}

}  // namespace korvid::client
