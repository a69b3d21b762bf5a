#include "platform/PathChain.h"

#include <windows.h>

#include <vector>

#include "platform/windows/WinFiles.h"
#include "platform/windows/WinText.h"

namespace korvid::platform {

namespace {

// Reparse points followed for one path at most, as the system's own limit.
constexpr int kMaxLinks = 63;

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// The plain form of an extended-length path: "\\?\C:\x" is C:\x and
// "\\?\UNC\srv\x" is \\srv\x.
std::string PlainForm(const std::string& path) {
  if (path.rfind("\\\\?\\UNC\\", 0) == 0) return "\\\\" + path.substr(8);
  if (path.rfind("\\\\?\\", 0) == 0) return path.substr(4);
  return path;
}

// The length of the root of an absolute path: "C:" of a drive path, or
// "\\server\share" of a network path; 0 for any other path.
size_t RootLength(const std::string& path) {
  if (path.size() >= 3 && path[1] == ':' && IsSeparator(path[2])) return 2;
  if (path.size() < 3 || !IsSeparator(path[0]) || !IsSeparator(path[1])) return 0;
  size_t server = path.find_first_of("\\/", 2);
  if (server == std::string::npos || server == 2) return 0;
  size_t share = path.find_first_of("\\/", server + 1);
  if (share == server + 1) return 0;
  return share == std::string::npos ? path.size() : share;
}

// Pushes the components of `path` from `begin` on so that the first is
// popped first.
void PushComponents(const std::string& path, size_t begin, std::vector<std::string>& todo) {
  size_t end = path.size();
  while (end > begin) {
    size_t sep = path.find_last_of("\\/", end - 1);
    size_t start = sep == std::string::npos || sep < begin ? begin : sep + 1;
    if (end > start) todo.push_back(path.substr(start, end - start));
    if (start == begin) break;
    end = sep;
  }
}

// The state of the walk: the real path so far, and how much of it is root.
struct TWalk {
  std::string Done;
  size_t Root = 0;

  void DropLast() {
    const size_t sep = Done.find_last_of('\\');
    Done.resize(sep == std::string::npos || sep < Root ? Root : sep);
  }
};

// Continues the walk at the target of a link met at `walk.Done` + name: an
// absolute target starts again at its own root, a rooted one ("\x") at the
// current drive's root, a relative one in the link's directory.
bool FollowTarget(const std::string& linkTarget, TWalk& walk, std::vector<std::string>& todo) {
  const std::string target = PlainForm(linkTarget);
  if (target.empty()) return false;
  const size_t root = RootLength(target);
  if (root > 0) {
    walk.Done = target.substr(0, root);
    for (char& c : walk.Done) c = c == '/' ? '\\' : c;
    walk.Root = root;
  } else if (IsSeparator(target[0])) {
    walk.Done.resize(walk.Root);
  }
  PushComponents(target, root, todo);
  return true;
}

bool PathExistsHere(const std::string& path) {
  return ::GetFileAttributesW(win::WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

size_t Utf16Length(const std::string& text) {
  return win::Widen(text).size();
}

}  // namespace

// In UTF-16 units, as the system counts: the longest extended-length path
// less its prefix, and the longest name of NTFS.
size_t MaxPathLength() {
  return 32767 - 1 - 6;
}

size_t MaxNameLength() {
  return 255;
}

std::string PathTextFault(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return "it holds a NUL character, which no path may hold";
  }
  const size_t length = Utf16Length(path);
  if (length > MaxPathLength()) {
    return "it is " + std::to_string(length) + " characters long, longer than the " +
           std::to_string(MaxPathLength()) + " characters a path may have";
  }
  size_t begin = 0;
  while (begin < path.size()) {
    size_t end = path.find_first_of("\\/", begin);
    if (end == std::string::npos) end = path.size();
    const size_t name = Utf16Length(path.substr(begin, end - begin));
    if (name > MaxNameLength()) {
      return "a name in it is " + std::to_string(name) + " characters long, longer than the " +
             std::to_string(MaxNameLength()) + " characters a name may have";
    }
    begin = end + 1;
  }
  return std::string();
}

// The result is in the plain form (C:\x, \\srv\share\x), whichever form the
// path came in, so that two results compare as texts.
std::string ResolveLinkChain(const std::string& path, bool followLast) {
  if (path.empty() || path.find('\0') != std::string::npos) return {};
  const std::string plain = PlainForm(path);
  TWalk walk;
  walk.Root = RootLength(plain);
  if (walk.Root == 0) return {};
  walk.Done = plain.substr(0, walk.Root);
  for (char& c : walk.Done) c = c == '/' ? '\\' : c;
  std::vector<std::string> todo;
  if (IsSeparator(plain.back())) todo.push_back(".");  // "link\" is the link's target
  PushComponents(plain, walk.Root, todo);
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
    std::string next = walk.Done + "\\" + name;
    const bool inspect = !missing && (followLast || !todo.empty());
    if (inspect && !PathExistsHere(next)) {
      missing = true;
    } else if (inspect && win::IsLinkTag(win::ReparseTag(next))) {
      const std::optional<std::string> target = win::LinkTarget(next);
      if (++links > kMaxLinks || !target || !FollowTarget(*target, walk, todo)) return {};
      continue;
    }
    walk.Done = std::move(next);
  }
  return walk.Done.size() == walk.Root ? walk.Done + "\\" : walk.Done;
}

}  // namespace korvid::platform
