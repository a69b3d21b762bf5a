/*
 * Works out on the client which paths a clean with a keep list removes, and maps the server's
 * removal reports into the same layout. Keep lines are reduced to "/"-separated paths relative to
 * the directory and matched exactly against the listing. Matches form the kept set; other lines
 * are reported as unmatched. An entry stays if it is kept, lies below a kept directory, or is a
 * directory holding something kept. The rest are removed: files first, then directories, deepest
 * first.
 */
#include "client/Clean.h"

#include <algorithm>
#include <map>
#include <set>

namespace korvid::client {

namespace {
std::string Slashed(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

std::string WithoutTrailingSlashes(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

// The keep line as a path relative to the directory; empty when it can
// keep nothing.
std::string RelativeKeep(const std::string& dirPrefix, const std::string& line) {
  // Example: with prefix "build/", the line "build\out\a.txt" becomes "out/a.txt". Any leading
  // "./" pieces are also dropped after the prefix.
  std::string rel = Slashed(line);
  if (!dirPrefix.empty() && rel.rfind(dirPrefix, 0) == 0) rel = rel.substr(dirPrefix.size());
  while (rel.rfind("./", 0) == 0) rel = rel.substr(2);
  // A line ending with a separator never equals an entry's path.
  if (!rel.empty() && rel.back() == '/') return "";
  return rel;
}
}  // namespace

std::vector<std::string> ParseKeepList(const std::string& text) {
  std::vector<std::string> lines;
  // A leading UTF-8 byte-order mark is skipped.
  size_t pos = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    if (end > pos) lines.push_back(text.substr(pos, end - pos));
    // CR LF advances two bytes and a lone CR or LF one. Back-to-back line ends give empty lines,
    // which are not kept. At the end of text, end equals size and pos passes it, which ends the
    // loop.
    pos = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return lines;
}

TCleanPlan PlanClean(const std::string& dir, const std::vector<std::string>& keep,
                     const std::vector<TRemoteTreeEntry>& tree) {
  // Trailing slashes go and one is added back, so "build//" and "build" both give the prefix
  // "build/". An empty dir gives an empty prefix.
  const std::string stem = WithoutTrailingSlashes(Slashed(dir));
  const std::string prefix = stem.empty() ? "" : stem + "/";
  std::map<std::string, bool> entries;  // path -> is a directory
  // When the listing names a path twice, its last IsDir wins.
  for (const TRemoteTreeEntry& e : tree) entries[e.RelPath] = e.IsDir;

  TCleanPlan plan;
  std::set<std::string> kept;
  for (const std::string& line : keep) {
    const std::string rel = RelativeKeep(prefix, line);
    if (!rel.empty() && entries.count(rel)) {
      kept.insert(rel);
    } else {
      plan.Unmatched.push_back(line);
    }
  }
  // Tests the path itself and each prefix ending just before a "/": "a/b/c" checks "a/b/c", "a"
  // and "a/b".
  auto keptOrBelowKept = [&](const std::string& rel) {
    if (kept.count(rel)) return true;
    for (size_t pos = rel.find('/'); pos != std::string::npos; pos = rel.find('/', pos + 1)) {
      if (kept.count(rel.substr(0, pos))) return true;
    }
    return false;
  };
  // The set is ordered, so the first entry not below rel + "/" is the only candidate; this is how
  // a kept file keeps every directory above it.
  auto holdsKept = [&](const std::string& rel) {
    auto it = kept.lower_bound(rel + "/");
    return it != kept.end() && it->rfind(rel + "/", 0) == 0;
  };
  // Files first, then directories deepest first, as the clean removes them.
  std::vector<std::string> dirs;
  for (const TRemoteTreeEntry& e : tree) {
    if (keptOrBelowKept(e.RelPath)) continue;
    if (!e.IsDir) {
      plan.Remove.push_back(e.RelPath);
    } else if (!holdsKept(e.RelPath)) {
      dirs.push_back(e.RelPath + "/");
    }
  }
  // Orders by slash count; the trailing "/" is on every entry, so depth compares fairly. Equal
  // depths keep listing order because the sort is stable.
  std::stable_sort(dirs.begin(), dirs.end(), [](const std::string& a, const std::string& b) {
    return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
  });
  plan.Remove.insert(plan.Remove.end(), dirs.begin(), dirs.end());
  // "." is added only when no keep line matched any entry.
  if (kept.empty()) plan.Remove.push_back(".");
  return plan;
}

// Example: root "/s/build", dir "/s/build/lib" and name "x" give "lib/x"; with an empty name the
// result is "lib/"; a dir equal to root gives "."; a path outside root is returned whole, with "/"
// added for a directory.
std::string CleanedPath(const std::string& root, const std::string& dir, const std::string& name) {
  std::string full = Slashed(dir);
  if (!name.empty()) full = WithoutTrailingSlashes(full) + "/" + name;
  const std::string base = WithoutTrailingSlashes(Slashed(root)) + "/";
  if (WithoutTrailingSlashes(full) + "/" == base) return ".";
  if (full.rfind(base, 0) != 0) return full + (name.empty() ? "/" : "");
  std::string rel = full.substr(base.size());
  if (name.empty()) rel = WithoutTrailingSlashes(rel) + "/";
  return rel;
}

}  // namespace korvid::client
