#include "debug/KernelText.h"

#include <cstdint>

#include "util/TextCodec.h"

namespace korvid {

namespace {

bool IsStrictUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

}  // namespace

std::string DecodeReplyBytes(std::string_view bytes) {
  return IsStrictUtf8(bytes) ? std::string(bytes) : util::AnsiToUtf8(bytes);
}

std::string FormatKernelCreateProcessError(const std::string& systemText, const std::string& path) {
  std::string text = systemText;
  size_t marker = text.find("%1");
  if (marker != std::string::npos) text.replace(marker, 2, "%s");
  marker = text.find("%s");
  if (marker != std::string::npos) text.replace(marker, 2, path);
  return "Unable to create process: " + text;
}

std::string FormatFrontEndFailure(const std::string& path, int64_t status,
                                  std::string_view output) {
  constexpr size_t kShownOutput = 400;
  std::string shown;
  for (char c : DecodeReplyBytes(output)) {
    if (shown.size() >= kShownOutput && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      shown += "...";
      break;
    }
    const bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    if (!control) {
      shown += c;
    } else if ((c == '\n' || c == '\t') && !shown.empty() && shown.back() != ' ') {
      shown += ' ';
    }
  }
  while (!shown.empty() && shown.back() == ' ') shown.pop_back();
  std::string text = "Debugger front end '" + path +
                     "' ended before its first prompt (exit status " + std::to_string(status) + ")";
  if (!shown.empty()) text += ": " + shown;
  return text;
}

}  // namespace korvid
