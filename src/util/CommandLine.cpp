#include "util/CommandLine.h"

namespace korvid::util {

namespace {
bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}
}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
  std::vector<std::string> args;
  const size_t n = commandLine.size();
  size_t i = 0;
  if (n == 0) return args;

  // The program: up to the closing quote, or up to the first blank.
  std::string program;
  if (commandLine[0] == '"') {
    for (i = 1; i < n && commandLine[i] != '"'; ++i) program += commandLine[i];
    if (i < n) ++i;  // the closing quote
  } else {
    for (; i < n && !IsBlank(commandLine[i]); ++i) program += commandLine[i];
  }
  args.push_back(std::move(program));

  while (i < n && IsBlank(commandLine[i])) ++i;
  while (i < n) {
    // One argument; `quotes` is 1 inside a quoted part.
    std::string arg;
    size_t backslashes = 0;
    int quotes = 0;
    while (i < n) {
      char c = commandLine[i];
      if (IsBlank(c) && quotes == 0) break;
      if (c == '\\') {
        arg += c;
        ++backslashes;
        ++i;
      } else if (c == '"') {
        if (backslashes % 2 == 0) {
          arg.resize(arg.size() - backslashes / 2);
          ++quotes;
        } else {
          arg.resize(arg.size() - backslashes / 2 - 1);
          arg += '"';
        }
        backslashes = 0;
        ++i;
        // A run of further quotes: every third in a row is a literal quote.
        while (i < n && commandLine[i] == '"') {
          if (++quotes == 3) {
            arg += '"';
            quotes = 0;
          }
          ++i;
        }
        if (quotes == 2) quotes = 0;
      } else {
        arg += c;
        backslashes = 0;
        ++i;
      }
    }
    args.push_back(std::move(arg));
    while (i < n && IsBlank(commandLine[i])) ++i;
  }
  return args;
}

}  // namespace korvid::util
