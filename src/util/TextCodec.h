// Text conversions between the program's UTF-8 and the single-byte code
// pages: Windows-1252 (hashing input) and the system's ANSI code page (pass
// files, configuration files without a byte-order mark, the translation
// library); byte-order-mark detection; line splitting.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvid::util {

// Every byte becomes one character. The five bytes Windows-1252 leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) become the control characters of
// the same number, so that Utf8ToCp1252 gives back exactly the same bytes.
std::string Cp1252ToUtf8(std::string_view bytes);

// One byte per character; a character the code page cannot represent becomes
// '?'. Bytes that are not valid UTF-8 are taken as single-byte characters
// already and pass through unchanged.
std::string Utf8ToCp1252(std::string_view text);

// Valid UTF-8 sequences are kept; any other byte is decoded as Windows-1252.
std::string DecodeUtf8OrCp1252(std::string_view bytes);

// The system's ANSI code page (platform::AnsiCodePage(); Windows-1252 on
// POSIX) to and from UTF-8, with the conventions of the two functions above.
std::string AnsiToUtf8(std::string_view bytes);
std::string Utf8ToAnsi(std::string_view text);

// True when every sequence of `bytes` is valid UTF-8 (no overlong form, no
// encoded surrogate, nothing beyond U+10FFFF).
bool IsUtf8(std::string_view bytes);

// Valid UTF-8 is kept as it is; other text is decoded from the ANSI code page
// (with Windows-1252, sequence by sequence as DecodeUtf8OrCp1252 does).
std::string DecodeUtf8OrAnsi(std::string_view bytes);

// UTF-16 code units to UTF-8. Unpaired surrogates and a trailing odd byte
// become U+FFFD.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian);

enum class KByteOrderMark { None, Utf8, Utf16LE, Utf16BE };

// The byte-order mark at the start of `bytes`, if any.
KByteOrderMark DetectByteOrderMark(std::string_view bytes);
// Length in bytes of that mark (0 for None).
std::size_t ByteOrderMarkLength(KByteOrderMark bom);

// A text file's bytes as UTF-8: a byte-order mark selects UTF-8 or UTF-16
// (and is dropped); without one the bytes go through DecodeUtf8OrAnsi.
std::string DecodeTextFile(std::string_view bytes);

// Splits at CR LF, LF or CR. A line end at the very end does not start
// another line; an empty text has no lines.
std::vector<std::string> SplitLines(std::string_view text);

// Lower-cases ASCII letters only.
std::string AsciiLower(std::string_view text);
bool SameTextAscii(std::string_view a, std::string_view b);
// Removes characters up to and including the blank (control characters and
// spaces) at both ends.
std::string TrimBlanks(std::string_view text);

}  // namespace korvid::util
