// The link walk behind ResolveLinkChain, over a fake file system, in both
// path styles on every host: links absolute, rooted and relative, "." and
// ".." through real directories, dangling links, loops, unreadable links,
// and on Windows drive, network and extended-length roots.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/LinkWalk.h"

namespace korvid::platform {
namespace {

// Paths that exist: a link maps to its target ("" for one that cannot be
// read), anything else to nullopt.
using TFakeTree = std::map<std::string, std::optional<std::string>>;

TLinkProbe ProbeOf(const TFakeTree& tree) {
  return [&tree](const std::string& path, std::string& target) {
    auto it = tree.find(path);
    if (it == tree.end()) return KLinkProbe::Missing;
    if (!it->second) return KLinkProbe::Other;
    target = *it->second;
    return KLinkProbe::Link;
  };
}

struct TCase {
  std::string Path;
  bool FollowLast;
  std::string Expected;  // "" when the walk fails
};

void ExpectWalks(KPathStyle style, const TFakeTree& tree, const std::vector<TCase>& cases) {
  const TLinkProbe probe = ProbeOf(tree);
  for (const TCase& c : cases) {
    EXPECT_EQ(WalkLinkChain(c.Path, c.FollowLast, style, probe), c.Expected)
        << c.Path << (c.FollowLast ? "" : " (last not followed)");
  }
}

TEST(LinkWalk, PosixPathsResolveAsTheSystemWalksThem) {
  const TFakeTree tree = {
      {"/r", std::nullopt},       {"/r/real", std::nullopt},    {"/r/real/sub", std::nullopt},
      {"/r/abs", "/r/real"},      {"/r/rel", "real/sub"},       {"/r/up", "../r/real"},
      {"/r/loop", "loop"},        {"/r/dangling", "missing/x"}, {"/r/unreadable", ""},
      {"/r/back\\slash", "real"},  // a backslash is part of a POSIX name
  };
  ExpectWalks(KPathStyle::Posix, tree,
              {
                  {"/r/abs/sub", true, "/r/real/sub"},
                  {"/r/abs", false, "/r/abs"},
                  {"/r/abs/", false, "/r/real"},
                  {"/r/rel/..", true, "/r/real"},  // ".." of the target, as the system sees it
                  {"/r/abs/../rel/./f", true, "/r/real/sub/f"},
                  {"/r/up/sub", true, "/r/real/sub"},
                  {"//r///abs//", true, "/r/real"},
                  {"/r/dangling", true, "/r/missing/x"},
                  {"/r/dangling/../y", true, "/r/missing/y"},
                  {"/r/nothing/../real", true, "/r/real"},
                  {"/r/back\\slash", true, "/r/real"},
                  {"/..", true, "/"},
                  {"/", true, "/"},
                  {"/r/loop", true, ""},
                  {"/r/loop", false, "/r/loop"},
                  {"/r/unreadable/x", true, ""},
                  {"relative", true, ""},
                  {"C:\\r", true, ""},
                  {"", true, ""},
                  {std::string("/r/a\0b", 6), true, ""},
              });
}

TEST(LinkWalk, WindowsPathsResolveAsTheSystemWalksThem) {
  const TFakeTree tree = {
      {"C:\\r", std::nullopt},
      {"C:\\r\\real", std::nullopt},
      {"C:\\r\\real\\sub", std::nullopt},
      {"C:\\r\\abs", "C:\\r\\real"},
      {"C:\\r\\rel", "real\\sub"},
      {"C:\\r\\rooted", "\\r\\real"},             // the current drive's root
      {"C:\\r\\other", "\\\\?\\D:\\data"},        // another drive, extended form
      {"C:\\r\\share", "\\\\?\\UNC\\srv\\s\\d"},  // a network share
      {"C:\\r\\slashes", "real/sub"},
      {"C:\\r\\loop", "loop"},
      {"C:\\r\\unreadable", ""},
      {"\\\\srv\\s", std::nullopt},
      {"\\\\srv\\s\\back", "..\\..\\srv\\s\\d"},
  };
  ExpectWalks(KPathStyle::Windows, tree,
              {
                  {"C:\\r\\abs\\sub", true, "C:\\r\\real\\sub"},
                  {"C:/r/abs/sub", true, "C:\\r\\real\\sub"},
                  {"\\\\?\\C:\\r\\abs", true, "C:\\r\\real"},
                  {"C:\\r\\abs", false, "C:\\r\\abs"},
                  {"C:\\r\\abs\\", false, "C:\\r\\real"},
                  {"C:\\r\\rel\\..", true, "C:\\r\\real"},
                  {"C:\\r\\rooted\\sub", true, "C:\\r\\real\\sub"},
                  {"C:\\r\\other\\f", true, "D:\\data\\f"},
                  {"C:\\r\\share\\f", true, "\\\\srv\\s\\d\\f"},
                  {"C:\\r\\slashes", true, "C:\\r\\real\\sub"},
                  {"\\\\?\\UNC\\srv\\s\\x", true, "\\\\srv\\s\\x"},
                  {"\\\\srv\\s\\back", true, "\\\\srv\\s\\srv\\s\\d"},  // ".." stops at the share
                  {"C:\\r\\..\\..", true, "C:\\"},
                  {"C:\\", true, "C:\\"},
                  {"C:\\r\\loop", true, ""},
                  {"C:\\r\\unreadable\\x", true, ""},
                  {"C:relative", true, ""},
                  {"\\r\\real", true, ""},  // no drive: no absolute path
                  {"/r/real", true, ""},
                  {"\\\\srv", true, ""},
              });
}

TEST(LinkWalk, ComponentsComeOffInOrder) {
  const struct {
    std::string Path;
    size_t Begin;
    const char* Separators;
    std::vector<std::string> Popped;
  } cases[] = {
      {"/a//b/", 0, "/", {"a", "b"}},
      {"a\\b/c", 0, "/", {"a\\b", "c"}},
      {"C:\\a/b", 2, "\\/", {"a", "b"}},
      {"", 0, "/", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> todo;
    PushComponents(c.Path, c.Begin, c.Separators, todo);
    std::vector<std::string> popped(todo.rbegin(), todo.rend());
    EXPECT_EQ(popped, c.Popped) << c.Path;
  }
}

}  // namespace
}  // namespace korvid::platform
