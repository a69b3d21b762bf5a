/*
 * Turns a debugger front end's raw output into readable messages and decides how much relayed
 * input may be written now. DecodeReplyBytes supplies the text that FormatFrontEndFailure trims,
 * and WritableInputLength holds back a trailing line that could still become a terminal request.
 */
#include "debug/KernelText.h"

#include <cstdint>

#include "util/TextCodec.h"

namespace korvid {

std::string DecodeReplyBytes(std::string_view bytes) {
  return util::IsUtf8(bytes) ? std::string(bytes) : util::AnsiToUtf8(bytes);
}

std::string FormatKernelCreateProcessError(const std::string& systemText, const std::string& path) {
  std::string text = systemText;
  // A "%1" is first turned into "%s" so that the next search finds it, and only one placeholder is
  // filled: "cannot run %1" with path /bin/x gives "Unable to create process: cannot run /bin/x".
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
    // The cut is made only at a byte that starts a UTF-8 sequence (not 10xxxxxx), so a multibyte
    // character is never split and at least 400 bytes come before the "...".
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

size_t WritableInputLength(std::string_view text) {
  constexpr size_t kMaxHeld = 8192;
  constexpr std::string_view kRequest = "-inferior-tty-set";
  const size_t eol = text.rfind('\n');
  const size_t tail = eol == std::string_view::npos ? 0 : eol + 1;
  std::string_view rest = text.substr(tail);
  // An empty tail means the text ends with a newline, so everything may go; a tail longer than
  // 8192 bytes is no longer held.
  if (rest.empty() || rest.size() > kMaxHeld) return text.size();
  size_t i = 0;
  while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
  rest.remove_prefix(i);
  const size_t n = std::min(rest.size(), kRequest.size());
  // The tail is held while its start, after any leading digits, could still grow into the request:
  // "12-inf" and "12" are held, while "12-break" and "abc" let everything through.
  return rest.substr(0, n) == kRequest.substr(0, n) ? tail : text.size();
}

}  // namespace korvid
