#include "platform/WindowsCommandLine.h"

namespace korvid::platform {

namespace {

bool NeedsQuotes(const std::string& arg) {
  return arg.empty() || arg.find_first_of(" \t\n\v\"") != std::string::npos;
}

void AppendQuoted(std::string& line, const std::string& arg) {
  if (!NeedsQuotes(arg)) {
    line += arg;
    return;
  }
  line += '"';
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a double quote are doubled, and the quote escaped;
    // anywhere else they stand for themselves.
    if (c == '"') {
      line.append(backslashes * 2 + 1, '\\');
    } else {
      line.append(backslashes, '\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, '\\');  // before the closing quote
  line += '"';
}

}  // namespace

std::string QuoteWindowsCommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line += ' ';
    AppendQuoted(line, args[i]);
  }
  return line;
}

}  // namespace korvid::platform
