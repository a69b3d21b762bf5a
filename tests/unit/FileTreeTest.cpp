// Files.ListTree: a whole tree in one answer, entry for entry what the
// per-directory listing reports, links to directories shown but not entered.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "platform/Files.h"
#include "rpc/Frame.h"
#include "support/FileMethodsFixture.h"
#include "support/TestFiles.h"

namespace korvid {
namespace {

namespace fs = std::filesystem;
using test::FileMethodsTest;

// Path -> {attributes, date, time, size} of a ListTree answer.
std::map<std::string, std::vector<TJson>> Entries(const TJson& tree) {
  std::map<std::string, std::vector<TJson>> out;
  for (size_t i = 1; i + 4 < tree.size(); i += 5) {
    out[tree[i].get<std::string>()] = {tree[i + 1], tree[i + 2], tree[i + 3], tree[i + 4]};
  }
  return out;
}

TEST_F(FileMethodsTest, ListTreeHoldsEveryEntryAsItsDirectoryListingDoes) {
  Write(InSession("t/a.txt"), "aaa");
  Write(InSession("t/src/main.cpp"), std::string(5000, 'm'));
  Write(InSession("t/src/deep/er/x.bin"), "x");
  fs::create_directories(InSession("t/empty"));
  // An upload in progress is nobody's file yet.
  Write(InSession("t/src/.main.cpp.korvid-AbC123"), "partial");

  const TJson tree = m_.ListTree("t");
  ASSERT_TRUE(tree.is_array());
  EXPECT_EQ(tree[0], InSession("t/"));
  ASSERT_EQ((tree.size() - 1) % 5, 0u);
  const auto entries = Entries(tree);
  std::vector<std::string> paths;
  for (const auto& [path, fields] : entries) paths.push_back(path);
  EXPECT_EQ(paths, (std::vector<std::string>{"a.txt", "empty", "src", "src/deep", "src/deep/er",
                                             "src/deep/er/x.bin", "src/main.cpp"}));
  // Directories come before what they hold.
  auto place = [&](const std::string& p) {
    for (size_t i = 1; i < tree.size(); i += 5) {
      if (tree[i] == p) return i;
    }
    return size_t{0};
  };
  EXPECT_LT(place("src"), place("src/main.cpp"));
  EXPECT_LT(place("src/deep/er"), place("src/deep/er/x.bin"));

  // Each entry as ListFilesEx reports it in its own directory (its size as
  // an integer).
  for (const auto& [dir, rel] : std::map<std::string, std::string>{{"t", ""}, {"t/src", "src/"}}) {
    const TJson listing = m_.ListFilesEx(dir, 511, nullptr);
    for (size_t i = 1; i + 5 < listing.size(); i += 6) {
      const std::string path = rel + listing[i].get<std::string>();
      SCOPED_TRACE(path);
      ASSERT_EQ(entries.count(path), 1u);
      const auto& e = entries.at(path);
      EXPECT_EQ(e[0], listing[i + 1]);
      EXPECT_EQ(e[1], listing[i + 2]);
      EXPECT_EQ(e[2], listing[i + 3]);
      if (!(e[0].get<int>() & 16)) {
        EXPECT_EQ(e[3].get<int64_t>(), listing[i + 4].get<int64_t>());
      }
    }
  }
  EXPECT_EQ(entries.at("src/main.cpp")[3], 5000);

  // A missing directory, or a file given as one: null, nothing recorded.
  EXPECT_EQ(m_.ListTree("none"), nullptr);
  EXPECT_EQ(m_.ListTree("t/a.txt"), nullptr);
  fs::create_directories(InSession("e"));
  EXPECT_EQ(m_.ListTree("e"), TJson::array({InSession("e/")}));
}

TEST_F(FileMethodsTest, ListTreeShowsLinksToDirectoriesWithoutEnteringThem) {
  KORVID_SKIP_WITHOUT_SYMLINKS();
  Write(InSession("t/d/f.txt"), "f");
  ASSERT_TRUE(platform::CreateSymLink(InSession("t/d"), InSession("t/d/loop")));
  ASSERT_TRUE(platform::CreateSymLink(InSession("t/d/f.txt"), InSession("t/flink")));
  const auto entries = Entries(m_.ListTree("t"));
  ASSERT_EQ(entries.count("d/loop"), 1u);
  EXPECT_EQ(entries.at("d/loop")[0].get<int>() & (16 | 1024), 16 | 1024);
  EXPECT_EQ(entries.count("d/loop/f.txt"), 0u);
  // Links to files read as the files, as in ListFilesEx.
  EXPECT_EQ(entries.at("flink")[0].get<int>() & 1024, 0);
  EXPECT_EQ(entries.size(), 4u) << m_.ListTree("t").dump();
}

// The answer's size is bounded as well as its count: names that escape to
// six bytes a byte (control bytes) would otherwise pass a client's frame
// limit long before a million entries. The bound must never undercount what
// the answer's text really takes, and the count limit still holds.
TEST_F(FileMethodsTest, ListTreeRefusesAnAnswerBeyondItsLimits) {
#if defined(_WIN32)
  const std::vector<std::string> names = {"plain name", "caf\xC3\xA9 au lait",
                                          std::string(200, 'n')};
#else
  const std::vector<std::string> names = {std::string(40, '\x01'), "a \"quoted\" name",
                                          "bad \xFF\xFE byte", "caf\xC3\xA9",
                                          std::string(200, 'n')};
#endif
  for (const std::string& name : names) {
    Write(InSession("t/d/") + name, "x");
  }
  const TJson full = m_.ListTree("t");
  const size_t bytes = rpc::DumpJson(full).size();
  const size_t entries = names.size() + 1;
  const std::string beneath = " beneath " + InSession("t/");

  struct {
    methods::TFileService::TTreeLimits limits;
    std::string error;  // empty: the whole answer
  } cases[] = {
      {{entries, bytes * 2}, ""},
      {{entries - 1, bytes * 2}, "more than " + std::to_string(entries - 1) + " entries" + beneath},
      {{entries, bytes - 1},
       "more than " + std::to_string(bytes - 1) + " bytes of listing" + beneath},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    try {
      EXPECT_EQ(m_.ListTreeWithin("t", c.limits), full);
      EXPECT_TRUE(c.error.empty());
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), "Files.ListTree: " + c.error);
    }
  }
}

}  // namespace
}  // namespace korvid
