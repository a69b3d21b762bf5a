// Texts in code pages other than Windows-1252 go through the system's
// conversion; Windows-1252 itself through the codec's own table, which must
// agree with the system's.
#include "platform/CodePage.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "util/TextCodec.h"

namespace korvid::platform {
namespace {

TEST(CodePage, ConversionsThroughTheSystemsCodePages) {
  struct TCase {
    unsigned CodePage;
    std::string Bytes;
    std::string Utf8;
  };
  const TCase cases[] = {
      {1251, "\xC0\xE1\xE2", "\xD0\x90\xD0\xB1\xD0\xB2"},  // Cyrillic "Абв"
      {1253, "\xE1\xE2", "\xCE\xB1\xCE\xB2"},              // Greek "αβ"
      {932, "\x82\xA0x", "\xE3\x81\x82x"},                 // double-byte: "あx"
      {1252, "caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC"},  // "café €"
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CodePageToUtf8(c.CodePage, c.Bytes), c.Utf8) << c.CodePage;
    EXPECT_EQ(Utf8ToCodePage(c.CodePage, c.Utf8), c.Bytes) << c.CodePage;
  }
  EXPECT_EQ(Utf8ToCodePage(1251, "caf\xC3\xA9 \xE4\xB8\xAD"), "caf? ?");
  EXPECT_EQ(CodePageToUtf8(1251, ""), "");
  EXPECT_EQ(CodePageToUtf8(65000 + 999, "x"), std::nullopt);
  EXPECT_EQ(Utf8ToCodePage(65000 + 999, "x"), std::nullopt);
}

TEST(CodePage, OwnWindows1252TableAgreesWithTheSystem) {
  std::string defined;
  for (int b = 1; b < 256; ++b) {
    if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) continue;
    defined += static_cast<char>(b);
  }
  EXPECT_EQ(CodePageToUtf8(kWindows1252, defined), util::Cp1252ToUtf8(defined));
}

TEST(CodePage, AnsiTextsFollowTheSystemsAnsiCodePage) {
  EXPECT_EQ(AnsiCodePage(), GetACP());
  const std::string text = "plain \xC3\xA9";  // "plain é"
  const std::string bytes = util::Utf8ToAnsi(text);
  EXPECT_EQ(bytes, *Utf8ToCodePage(AnsiCodePage(), text));
  EXPECT_EQ(util::AnsiToUtf8(bytes), *CodePageToUtf8(AnsiCodePage(), bytes));
  EXPECT_EQ(util::DecodeUtf8OrAnsi(text), text);  // valid UTF-8 stays as it is
}

}  // namespace
}  // namespace korvid::platform
