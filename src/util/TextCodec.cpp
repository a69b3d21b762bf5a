/*
 * Converts text between UTF-8, Windows-1252, the system's ANSI code page and UTF-16, and cuts and
 * compares lines of text. DecodeUtf8At and AppendUtf8 are the shared decoder and encoder that
 * every UTF-8 path goes through. kCp1252High is the one table for the Windows-1252 direction.
 * DecodeTextFile is the entry for raw file bytes: DetectByteOrderMark and ByteOrderMarkLength pick
 * and strip a mark, then the body goes to DecodeUtf8OrCp1252, Utf16ToUtf8 or DecodeUtf8OrAnsi. The
 * ANSI functions ask platform::AnsiCodePage on every call and use the Windows-1252 code here when
 * the page is Windows-1252 or the platform conversion gives no value.
 */
#include "util/TextCodec.h"

#include <array>
#include <cstdint>

#include "platform/CodePage.h"

namespace korvid::util {

namespace {

// Code points of the bytes 0x80..0x9F; the undefined ones map to themselves.
constexpr std::array<char32_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Only 0x80..0x9F differ from the identity mapping. For example, 0x80 reads index 0 of the table,
// while 0xE9 comes back as U+00E9.
char32_t Cp1252CodePoint(unsigned char b) {
  return (b >= 0x80 && b <= 0x9F) ? kCp1252High[b - 0x80] : static_cast<char32_t>(b);
}

// The single byte for a code point, or '?' when the code page lacks it.
char Cp1252Byte(char32_t cp) {
  // Outside 0x80..0x9F the byte equals the code point. Any other value is searched in the table,
  // so the index found plus 0x80 is the byte. The undefined bytes store their own numbers, so
  // U+0081 finds 0x81.
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
  for (std::size_t i = 0; i < kCp1252High.size(); ++i) {
    if (kCp1252High[i] == cp) return static_cast<char>(0x80 + i);
  }
  return '?';
}

// Does not check for surrogates or values above U+10FFFF; callers pass decoded or table values.
// For example, U+20AC gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one well-formed UTF-8 sequence at `pos` (no overlong forms, no
// surrogates, at most U+10FFFF). Returns its length, or 0 when the bytes there
// are not one.
std::size_t DecodeUtf8At(std::string_view s, std::size_t pos, char32_t& cp) {
  // Precondition: pos < s.size(); each caller's loop keeps it.
  auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len;
  char32_t min;
  // The lead byte fixes the length and the smallest value that length may encode. Stray
  // continuation bytes (0x80..0xBF) and 0xF8..0xFF fall to the final else.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, min = 0x80, cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, min = 0x800, cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, cp = b0 & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is rejected rather than read past the end.
  if (pos + len > s.size()) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // C0 80 builds 0, below min 0x80, so it is rejected as overlong. ED A0 80 builds 0xD800, a
  // surrogate. F4 90 80 80 builds 0x110000, which is too large.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

std::string Cp1252ToUtf8(std::string_view bytes) {
  std::string out;
  // Only a lower bound, since each byte from 0x80 up grows to two or three bytes.
  out.reserve(bytes.size());
  for (char c : bytes) AppendUtf8(out, Cp1252CodePoint(static_cast<unsigned char>(c)));
  return out;
}

std::string Utf8ToCp1252(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t cp;
    std::size_t len = DecodeUtf8At(text, pos, cp);
    // An invalid byte is copied raw and decoding restarts at the very next byte, so one bad byte
    // never swallows valid text after it.
    if (len == 0) {
      out += text[pos++];
    } else {
      out += Cp1252Byte(cp);
      pos += len;
    }
  }
  return out;
}

bool IsUtf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    char32_t cp;
    const std::size_t len = DecodeUtf8At(bytes, pos, cp);
    // Stops at the first invalid sequence; empty input counts as UTF-8.
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

std::string AnsiToUtf8(std::string_view bytes) {
  const unsigned codePage = platform::AnsiCodePage();
  if (codePage != platform::kWindows1252) {
    // An empty result from the platform conversion drops through to the Windows-1252 path below.
    if (auto text = platform::CodePageToUtf8(codePage, bytes)) return *text;
  }
  return Cp1252ToUtf8(bytes);
}

std::string Utf8ToAnsi(std::string_view text) {
  const unsigned codePage = platform::AnsiCodePage();
  if (codePage != platform::kWindows1252) {
    if (auto bytes = platform::Utf8ToCodePage(codePage, text)) return *bytes;
  }
  return Utf8ToCp1252(text);
}

std::string DecodeUtf8OrAnsi(std::string_view bytes) {
  // With Windows-1252 the decision is made per sequence. With other pages the whole buffer is kept
  // or converted as one, so a single invalid byte sends all of it through AnsiToUtf8.
  if (platform::AnsiCodePage() == platform::kWindows1252) return DecodeUtf8OrCp1252(bytes);
  return IsUtf8(bytes) ? std::string(bytes) : AnsiToUtf8(bytes);
}

std::string DecodeUtf8OrCp1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    char32_t cp;
    std::size_t len = DecodeUtf8At(bytes, pos, cp);
    if (len == 0) {
      AppendUtf8(out, Cp1252CodePoint(static_cast<unsigned char>(bytes[pos])));
      ++pos;
    } else {
      // A valid sequence is copied as its original bytes, not re-encoded.
      out.append(bytes.substr(pos, len));
      pos += len;
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
  std::string out;
  out.reserve(bytes.size());
  // Reads bytes i and i+1; the loop condition guarantees both exist.
  auto unit = [&](std::size_t i) -> char16_t {
    auto a = static_cast<unsigned char>(bytes[i]);
    auto b = static_cast<unsigned char>(bytes[i + 1]);
    return static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
  };
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    char16_t u = unit(i);
    // A high surrogate is paired only if a full second unit (bytes i+2 and i+3) remains.
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      char16_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
        // Together with the loop's own step, both units of the pair are skipped.
        i += 2;
        continue;
      }
    }
    // A lone low surrogate, or a high one without a low one after it, becomes U+FFFD. The unit
    // after it is then examined on its own.
    AppendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? char32_t{0xFFFD} : char32_t{u});
  }
  // Odd length: the last byte cannot form a unit.
  if (i < bytes.size()) AppendUtf8(out, 0xFFFD);
  return out;
}

KByteOrderMark DetectByteOrderMark(std::string_view bytes) {
  // On input shorter than the mark, substr returns the shorter view and the comparison simply
  // fails.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return KByteOrderMark::Utf8;
  if (bytes.substr(0, 2) == "\xFF\xFE") return KByteOrderMark::Utf16LE;
  if (bytes.substr(0, 2) == "\xFE\xFF") return KByteOrderMark::Utf16BE;
  return KByteOrderMark::None;
}

std::size_t ByteOrderMarkLength(KByteOrderMark bom) {
  switch (bom) {
    case KByteOrderMark::Utf8:
      return 3;
    case KByteOrderMark::Utf16LE:
    case KByteOrderMark::Utf16BE:
      return 2;
    case KByteOrderMark::None:
      break;
  }
  return 0;
}

std::string DecodeTextFile(std::string_view bytes) {
  KByteOrderMark bom = DetectByteOrderMark(bytes);
  // The mark length is nonzero only when the mark was found, so substr never starts past the end.
  std::string_view body = bytes.substr(ByteOrderMarkLength(bom));
  switch (bom) {
    case KByteOrderMark::Utf8:
      // Even after a UTF-8 mark, stray bytes are decoded as Windows-1252 instead of failing.
      return DecodeUtf8OrCp1252(body);
    case KByteOrderMark::Utf16LE:
      return Utf16ToUtf8(body, false);
    case KByteOrderMark::Utf16BE:
      return Utf16ToUtf8(body, true);
    case KByteOrderMark::None:
      break;
  }
  return DecodeUtf8OrAnsi(body);
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "a\r\nb\n" gives "a","b"; "a\n\nb" gives "a","","b"; "\r\r" gives "","".
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    // Consumes the LF of a CR LF pair so it does not end a second, empty line.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // Only text after the last line end adds a line, so "a\n" yields just "a".
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool SameTextAscii(std::string_view a, std::string_view b) {
  // AsciiLower keeps the length, so unequal sizes can be rejected before copying.
  return a.size() == b.size() && AsciiLower(a) == AsciiLower(b);
}

std::string TrimBlanks(std::string_view text) {
  // The unsigned cast keeps bytes 0x80 and above, such as UTF-8 lead and continuation bytes, from
  // counting as blank.
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  std::size_t b = 0, e = text.size();
  while (b < e && blank(text[b])) ++b;
  while (e > b && blank(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

}  // namespace korvid::util
