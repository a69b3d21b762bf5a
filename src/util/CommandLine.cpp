/*
 * Turns Windows command-line text into arguments and builds the texts a started program needs: its
 * command line, a launcher wrapped around it and its failure messages. SplitCommandLine walks the
 * text once, counting the backslashes it has just appended and keeping a quote state for each
 * argument; the other functions are plain text edits.
 */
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
        // An even run of backslashes was already appended literally, so half of it is dropped and
        // the quote toggles quoting: two backslashes and a quote leave one backslash. An odd run
        // also loses the extra backslash, and the quote is kept as a literal.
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
        // Trace "" as a whole argument: the first quote makes quotes 1, the second makes it 2 (not
        // 3, so no literal), and here it returns to 0, pushing an empty argument; a single closing
        // quote inside a quoted part also reaches 2 and leaves the part.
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

namespace {
std::string ReplaceAll(std::string text, const std::string& what, const std::string& with) {
  size_t pos = 0;
  while ((pos = text.find(what, pos)) != std::string::npos) {
    text.replace(pos, what.size(), with);
    // Skipping past the inserted text keeps a replacement that contains `what` from being replaced
    // again.
    pos += with.size();
  }
  return text;
}
}  // namespace

std::string BuildCommandLine(const std::string& programPath, const std::string& params) {
  return "\"" + programPath + "\" " + params;
}

std::string WrapWithLauncher(const std::string& launcher, const std::string& commandLine) {
  static const std::string kPlaceholder = "%debuggee%";
  static const std::string kQuoted = "\"" + kPlaceholder + "\"";
  if (launcher.empty()) return commandLine;
  if (launcher.find(kPlaceholder) == std::string::npos) return launcher + " " + commandLine;
  // The quoted form is tried first, so its quotes go with the placeholder instead of doubling any
  // quotes the command line brings.
  if (launcher.find(kQuoted) != std::string::npos) {
    return ReplaceAll(launcher, kQuoted, commandLine);
  }
  return ReplaceAll(launcher, kPlaceholder, commandLine);
}

std::string FormatCreateProcessError(const std::string& systemText,
                                     const std::string& programPath) {
  std::string text = systemText;
  // Bytes up to 32 cover blanks, CR, LF and other controls: "Bad file %1.\r\n" becomes "Bad file
  // %1", then "%s", then the path.
  while (!text.empty() && (static_cast<unsigned char>(text.back()) <= 32 || text.back() == '.')) {
    text.pop_back();
  }
  size_t p1 = text.find("%1");
  if (p1 != std::string::npos) text.replace(p1, 2, "%s");
  // Filling "%s" with the path: every occurrence gets the one argument.
  if (text.find("%s") != std::string::npos) text = ReplaceAll(text, "%s", programPath);
  return "Unable to create process: " + text;
}

std::string FormatExecuteError(const std::string& commandLine, uint32_t exitCode,
                               const std::vector<std::string>& errLines,
                               const std::vector<std::string>& outLines) {
  auto join = [](const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    return text;
  };
  std::string captured = join(errLines);
  if (captured.empty()) captured = join(outLines);
  if (!captured.empty()) captured = "\r\n" + captured;
  // Read as signed, an exit code of 0xFFFFFFFF shows as -1.
  return "Unable to execute '" + commandLine + "' (Error " +
         std::to_string(static_cast<int32_t>(exitCode)) + ")" + captured;
}

}  // namespace korvid::util
