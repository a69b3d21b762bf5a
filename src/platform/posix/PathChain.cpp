#include "platform/PathChain.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace korvid::platform {

namespace {

// Links followed for one path at most, as the system's own limit (ELOOP).
constexpr int kMaxLinks = 40;

// Pushes the components of `path` so that the first is popped first.
void PushComponents(const std::string& path, std::vector<std::string>& todo) {
  size_t end = path.size();
  while (end > 0) {
    size_t slash = path.rfind('/', end - 1);
    size_t begin = slash == std::string::npos ? 0 : slash + 1;
    if (end > begin) todo.push_back(path.substr(begin, end - begin));
    if (slash == std::string::npos) break;
    end = slash;
  }
}

void DropLastComponent(std::string& done) {
  size_t slash = done.rfind('/');
  done.resize(slash == std::string::npos ? 0 : slash);
}

}  // namespace

size_t MaxPathLength() {
  return PATH_MAX - 1;
}

size_t MaxNameLength() {
  return NAME_MAX;
}

std::string PathTextFault(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return "it holds a NUL character, which no path may hold";
  }
  if (path.size() > MaxPathLength()) {
    return "it is " + std::to_string(path.size()) + " bytes long, longer than the " +
           std::to_string(MaxPathLength()) + " bytes a path may have";
  }
  size_t begin = 0;
  while (begin < path.size()) {
    size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    if (end - begin > MaxNameLength()) {
      return "a name in it is " + std::to_string(end - begin) + " bytes long, longer than the " +
             std::to_string(MaxNameLength()) + " bytes a name may have";
    }
    begin = end + 1;
  }
  return std::string();
}

std::string ResolveLinkChain(const std::string& path, bool followLast) {
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return {};
  std::vector<std::string> todo;
  if (path.back() == '/') todo.push_back(".");  // "link/" is the link's target
  PushComponents(path, todo);
  std::string done;  // the real path so far, without trailing separator ("" is the root)
  bool missing = false;
  int links = 0;
  while (!todo.empty()) {
    std::string name = std::move(todo.back());
    todo.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      DropLastComponent(done);
      continue;
    }
    std::string next = done + "/" + name;
    const bool inspect = !missing && (followLast || !todo.empty());
    struct stat st;
    if (inspect && ::lstat(next.c_str(), &st) != 0) {
      missing = true;
    } else if (inspect && S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return {};
      std::vector<char> buf(PATH_MAX);
      ssize_t n = ::readlink(next.c_str(), buf.data(), buf.size());
      if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return {};
      const std::string target(buf.data(), static_cast<size_t>(n));
      if (target[0] == '/') done.clear();
      PushComponents(target, todo);
      continue;
    }
    done = std::move(next);
  }
  return done.empty() ? "/" : done;
}

}  // namespace korvid::platform
