/*
 * Parses and builds names of the form base + ".__RA" + number. The suffix counts only as the
 * extension of the file-name part, which ExtensionStart locates. The number is read by
 * TryStrToInt, and SplitRAName and StripRASuffix both depend on GetRANumber and ExtensionStart
 * agreeing on where the extension starts.
 */
#include "util/RAConstants.h"

namespace korvid::util {

namespace {

// The extension: from the last "." of the file-name part, the dot included.
size_t ExtensionStart(const std::string& name, PathStyle style) {
  size_t fileStart = DirectoryPart(name, style).size();
  size_t dot = name.find_last_of('.');
  // A dot inside a directory name does not count, so "d.x/file" has no extension.
  if (dot == std::string::npos || dot < fileStart) return std::string::npos;
  return dot;
}

}  // namespace

bool TryStrToInt(const std::string& text, int32_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // A sign or prefix with no digits after it ("-", "$", "0x") fails, and so does empty text.
  if (i >= text.size()) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    v = v * base + d;
    // Checking after each digit keeps v far below int64 overflow.
    if (v > 0xFFFFFFFFLL) return false;
  }
  if (base == 16) {
    // Hexadecimal covers the full 32 bits, as the runtime reads it; the
    // sign is applied to those bits ("-$80000000" is the lowest value).
    const uint32_t bits = static_cast<uint32_t>(v);
    // "$FFFFFFFF" gives -1 and "-$80000000" gives INT32_MIN; in decimal, "2147483648" fails while
    // "-2147483648" passes.
    value = static_cast<int32_t>(negative ? 0u - bits : bits);
    return true;
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

std::string MakeRAName(const std::string& base, int64_t number) {
  if (number == -1) return base + kRASuffix + "*";
  return base + kRASuffix + std::to_string(number);
}

std::string StripRASuffix(const std::string& name, PathStyle style) {
  size_t ext = ExtensionStart(name, style);
  // This compares up to five bytes from the dot, so "f.__R" fails; "f.__RAx" is stripped to "f"
  // even though its number is invalid.
  if (ext == std::string::npos || name.compare(ext, 5, kRASuffix) != 0) return name;
  return name.substr(0, ext);
}

int64_t GetRANumber(const std::string& name, PathStyle style) {
  size_t ext = ExtensionStart(name, style);
  if (ext == std::string::npos || name.compare(ext, 5, kRASuffix) != 0) return -1;
  int32_t v;
  // An empty or non-numeric tail fails, so "f.__RA" and "f.__RA*" both give -1.
  if (!TryStrToInt(name.substr(ext + 5), v)) return -1;
  return static_cast<int64_t>(v);
}

bool SplitRAName(const std::string& name, std::string& base, int64_t& number, PathStyle style) {
  number = GetRANumber(name, style);
  if (number == -1) {
    base.clear();
    return false;
  }
  base = StripRASuffix(name, style);
  return true;
}

}  // namespace korvid::util
