/*
 * Checks conversion between UTF-8 and Windows-1252, decoding of text files by their byte order
 * mark, and splitting into lines. Each test feeds fixed byte strings and compares the exact bytes
 * returned.
 */
#include "util/TextCodec.h"

#include <gtest/gtest.h>

namespace korvid::util {
namespace {

TEST(TextCodecTest, EveryWindows1252ByteSurvivesTheRoundTrip) {
  std::string all;
  // All 256 byte values are encoded and decoded back, so the mapping must be one-to-one over the
  // whole code page.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string utf8 = Cp1252ToUtf8(all);
  EXPECT_EQ(Utf8ToCp1252(utf8), all);
  EXPECT_EQ(Cp1252ToUtf8("\x80\x9F\xE9"), "\xE2\x82\xAC\xC5\xB8\xC3\xA9");
}

TEST(TextCodecTest, EncodingReplacesWhatTheCodePageLacks) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xE9"},
      {"\xE4\xB8\xAD!", "?!"},           // CJK character
      {"\xF0\x9F\x98\x80", "?"},         // outside the basic plane: one character
      {"\xE9x", "\xE9x"},                // not UTF-8: already a single byte
      {"\xC0\xAF", "\xC0\xAF"},          // overlong form is not a character
      {"\xED\xA0\x80", "\xED\xA0\x80"},  // encoded surrogate likewise
  };
  // A character the code page lacks becomes a single "?" however many bytes it takes. Bytes that
  // do not form a valid UTF-8 character pass through unchanged instead of being replaced.
  for (const auto& [in, out] : cases) EXPECT_EQ(Utf8ToCp1252(in), out) << in;
}

TEST(TextCodecTest, TextFileDecodingByByteOrderMark) {
  const std::pair<std::string, std::string> cases[] = {
      {"\xEF\xBB\xBF"
       "caf\xC3\xA9",
       "caf\xC3\xA9"},
      {std::string("\xFF\xFE"
                   "c\0\xE9\0",
                   6),
       "c\xC3\xA9"},
      {std::string("\xFE\xFF"
                   "\0c\0\xE9",
                   6),
       "c\xC3\xA9"},
      {std::string("\xFF\xFE"
                   "\x3D\xD8\x00\xDE",
                   6),
       "\xF0\x9F\x98\x80"},  // surrogate pair
      {std::string("\xFF\xFE"
                   "\x3D\xD8"
                   "c",
                   5),
       "\xEF\xBF\xBD\xEF\xBF\xBD"},    // lone half, odd byte
      {"caf\xE9", "caf\xC3\xA9"},      // no mark, not UTF-8: Windows-1252
      {"caf\xC3\xA9", "caf\xC3\xA9"},  // no mark, valid UTF-8 kept
      {"", ""},
  };
  // Every result is UTF-8. Without a mark, input that is already valid UTF-8 is kept, and anything
  // else is read as Windows-1252.
  for (const auto& [in, out] : cases) EXPECT_EQ(DecodeTextFile(in), out);
  EXPECT_EQ(DetectByteOrderMark("\xFF\xFE"), KByteOrderMark::Utf16LE);
  // Two bytes of the three-byte UTF-8 mark are not a mark.
  EXPECT_EQ(DetectByteOrderMark("\xEF\xBB"), KByteOrderMark::None);
}

TEST(TextCodecTest, SplitLinesAtEveryLineEnd) {
  using V = std::vector<std::string>;
  const std::pair<std::string, V> cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
      {"a\r\n", {"a"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\rb", {"a", "", "b"}},
      {"a\n\r", {"a", ""}},
      {"\r\n", {""}},
  };
  // "\r\n" counts as one line end, and a lone "\r" or "\n" as one each. A final line end adds no
  // empty line, so "\r\n" alone gives one empty line, and "a\n\r" gives "a" then "".
  for (const auto& [in, out] : cases) EXPECT_EQ(SplitLines(in), out) << in;
}

}  // namespace
}  // namespace korvid::util
