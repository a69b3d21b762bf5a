/*
 * Checks the mask matcher against a table of names, covering letters that match in either case,
 * the * and ? wildcards, bracket sets with ranges and negation, and multi-byte characters; a
 * second test builds masks with broken bracket sets and expects EMaskError.
 */
#include "util/FileMask.h"

#include <gtest/gtest.h>

namespace korvid::util {
namespace {

// One table row: the mask, the candidate name, and whether MatchesMask must accept the name.
struct TMaskCase {
  const char* mask;
  const char* name;
  bool matches;
};

TEST(FileMaskTest, MatchTable) {
  const TMaskCase cases[] = {
      {"*.so", "libx.so", true},
      {"*.so", "libx.SO", true},
      {"*.SO", "libx.so", true},
      {"*.so", "libx.so.1", false},
      {"*", "", true},
      {"*", "anything", true},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a?c",
       "a\xc3\xa9"
       "c",
       true},  // one character, two bytes
      {"*a*b*c", "xxaxxbxxbc", true},
      {"*a*b*c", "xxaxxbxxbcd", false},
      {"[abc]*", "beta", true},
      {"[abc]*", "delta", false},
      {"[a-c]x", "Bx", true},
      {"[!a-c]x", "bx", false},
      {"[!a-c]x", "dx", true},
      {"file[0-9].txt", "file7.txt", true},
      {"file[0-9].txt", "filex.txt", false},
      {"\xc3\x89t\xc3\xa9", "\xc3\xa9T\xc3\x89", true},  // Latin-1 letters fold too
      {"exact", "exact", true},
      {"exact", "exactly", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesMask(c.name, c.mask), c.matches) << c.mask << " / " << c.name;
  }
}

TEST(FileMaskTest, InvalidMasksRaise) {
  // These masks leave a bracket set unclosed, empty or with a dangling range end, so building the
  // TFileMask must throw.
  for (const char* mask : {"[abc", "[]", "[a-]", "x[!"}) {
    EXPECT_THROW(TFileMask{mask}, EMaskError) << mask;
  }
}

}  // namespace
}  // namespace korvid::util
