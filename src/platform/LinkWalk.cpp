#include "platform/LinkWalk.h"

namespace korvid::platform {

namespace {

bool IsWindows(KPathStyle style) {
  return style == KPathStyle::Windows;
}

const char* Separators(KPathStyle style) {
  return IsWindows(style) ? "\\/" : "/";
}

bool IsSeparator(char c, KPathStyle style) {
  return c == '/' || (c == '\\' && IsWindows(style));
}

// The plain form of a Windows extended-length path: "\\?\C:\x" is C:\x and
// "\\?\UNC\srv\x" is \\srv\x.
std::string PlainForm(const std::string& path, KPathStyle style) {
  if (!IsWindows(style)) return path;
  if (path.rfind("\\\\?\\UNC\\", 0) == 0) return "\\\\" + path.substr(8);
  if (path.rfind("\\\\?\\", 0) == 0) return path.substr(4);
  return path;
}

// The length of the root of a Windows path that names its volume: "C:" of
// a drive path, or "\\server\share" of a network path; 0 for any other path
// (and for every POSIX path, whose root is the empty text before "/").
size_t RootLength(const std::string& path, KPathStyle style) {
  if (!IsWindows(style)) return 0;
  if (path.size() >= 3 && path[1] == ':' && IsSeparator(path[2], style)) return 2;
  if (path.size() < 3 || !IsSeparator(path[0], style) || !IsSeparator(path[1], style)) return 0;
  size_t server = path.find_first_of("\\/", 2);
  if (server == std::string::npos || server == 2) return 0;
  size_t share = path.find_first_of("\\/", server + 1);
  if (share == server + 1) return 0;
  return share == std::string::npos ? path.size() : share;
}

// The state of the walk: the real path so far without a trailing separator,
// and how much of it is root.
struct TWalk {
  KPathStyle Style;
  std::string Done;
  size_t Root = 0;

  char Separator() const { return IsWindows(Style) ? '\\' : '/'; }

  void StartAt(const std::string& path, size_t root) {
    Done = path.substr(0, root);
    for (char& c : Done) c = c == '/' ? Separator() : c;
    Root = root;
  }

  void DropLast() {
    const size_t sep = Done.find_last_of(Separator());
    Done.resize(sep == std::string::npos || sep < Root ? Root : sep);
  }

  // Continues at the target of a link met at Done + name: a target with a
  // root of its own starts again there, a rooted one ("/x", "\x") at the
  // current root, a relative one in the link's directory.
  bool Follow(const std::string& linkTarget, std::vector<std::string>& todo) {
    const std::string target = PlainForm(linkTarget, Style);
    if (target.empty()) return false;
    const size_t root = RootLength(target, Style);
    if (root > 0) {
      StartAt(target, root);
    } else if (IsSeparator(target[0], Style)) {
      Done.resize(Root);
    }
    PushComponents(target, root, Separators(Style), todo);
    return true;
  }
};

}  // namespace

void PushComponents(const std::string& path, size_t begin, const char* separators,
                    std::vector<std::string>& todo) {
  size_t end = path.size();
  while (end > begin) {
    size_t sep = path.find_last_of(separators, end - 1);
    size_t start = sep == std::string::npos || sep < begin ? begin : sep + 1;
    if (end > start) todo.push_back(path.substr(start, end - start));
    if (start == begin) break;
    end = sep;
  }
}

// The result of a Windows path is in the plain form (C:\x, \\srv\share\x),
// whichever form the path came in, so that two results compare as texts.
std::string WalkLinkChain(const std::string& path, bool followLast, KPathStyle style,
                          const TLinkProbe& probe) {
  if (path.empty() || path.find('\0') != std::string::npos) return {};
  const std::string plain = PlainForm(path, style);
  TWalk walk{style, {}, 0};
  const size_t root = RootLength(plain, style);
  if (IsWindows(style) ? root == 0 : !IsSeparator(plain[0], style)) return {};
  walk.StartAt(plain, root);
  std::vector<std::string> todo;
  if (IsSeparator(plain.back(), style)) todo.push_back(".");  // "link/" is the link's target
  PushComponents(plain, root, Separators(style), todo);
  const int maxLinks = IsWindows(style) ? 63 : 40;
  bool missing = false;
  int links = 0;
  while (!todo.empty()) {
    std::string name = std::move(todo.back());
    todo.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      walk.DropLast();
      continue;
    }
    std::string next = walk.Done + walk.Separator() + name;
    if (!missing && (followLast || !todo.empty())) {
      std::string target;
      const KLinkProbe found = probe(next, target);
      if (found == KLinkProbe::Missing) {
        missing = true;
      } else if (found == KLinkProbe::Link) {
        if (++links > maxLinks || !walk.Follow(target, todo)) return {};
        continue;
      }
    }
    walk.Done = std::move(next);
  }
  return walk.Done.size() == walk.Root ? walk.Done + walk.Separator() : walk.Done;
}

}  // namespace korvid::platform
