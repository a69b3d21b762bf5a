/*
 * Turns typed console lines into GDB/MI requests and turns MI replies back into console text.
 * ConsoleRequest passes a line starting with '-' as an MI command and wraps anything else in
 * -interpreter-exec console as a C-style quoted string. ConsoleText walks the reply line by line,
 * stripping tokens and skipping "(gdb)" prompts. Stream records are unquoted into the text, and
 * error results add their msg unless the log stream already said it. A *stopped record becomes a
 * one-line summary, other result and async records are dropped, and any other line passes through.
 * Field and MiUnquote read result values and C strings for this.
 */
#include "client/MiConsole.h"

#include <map>

namespace korvid::client {

namespace {

// Escapes only quotes, backslashes and tabs; any other character, a newline included, is copied as
// it is.
std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

// Strips the leading numeric token, so "12^done" gives "^done".
std::string_view Untokened(std::string_view line) {
  size_t digits = 0;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
  return line.substr(digits);
}

// The value of `name=` at the top level of a record's results (a C string,
// or a tuple's text as it is); empty when there is none.
std::string Field(std::string_view results, const std::string& name) {
  // Tracks C strings and brace/bracket depth, so a name matches only at depth 0, at the start or
  // right after a comma. A "line=" inside frame={...} or inside a string is never taken.
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < results.size(); ++i) {
    const char c = results[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (depth == 0 && (i == 0 || results[i - 1] == ',') &&
               results.substr(i, name.size() + 1) == name + "=") {
      std::string_view rest = results.substr(i + name.size() + 1);
      if (!rest.empty() && rest[0] == '"') {
        // Up to the closing quote.
        size_t j = 1;
        for (; j < rest.size() && rest[j] != '"'; ++j) {
          // An escaped character is skipped, so \" does not end the string.
          if (rest[j] == '\\') ++j;
        }
        // The slice includes the closing quote. A value that fails to unquote gives "".
        return MiUnquote(rest.substr(0, j + 1)).value_or("");
      }
      // A tuple or list: up to its matching close.
      int d = 0;
      size_t j = 0;
      // For a tuple or list the slice runs through its matching close: "{a=1,b={c}},x=2" gives
      // "{a=1,b={c}}".
      for (; j < rest.size(); ++j) {
        if (rest[j] == '{' || rest[j] == '[') ++d;
        if (rest[j] == '}' || rest[j] == ']') {
          if (--d == 0) break;
        }
        if (d == 0 && rest[j] == ',') break;
      }
      return std::string(rest.substr(0, j + 1));
    }
  }
  return "";
}

// "*stopped,reason=...,frame={...}" in one line.
std::string StopLine(std::string_view results) {
  // For reason="breakpoint-hit",frame={func="main",file="a.c",line="5"} this builds "[stopped:
  // breakpoint-hit in main at a.c:5]".
  const std::string reason = Field(results, "reason");
  std::string line = "[stopped";
  if (!reason.empty()) line += ": " + reason;
  if (reason == "exited") line += " with code " + Field(results, "exit-code");
  if (reason == "signal-received") line += " " + Field(results, "signal-name");
  const std::string frame = Field(results, "frame");
  // Only a frame with something between its braces is read, and the braces are stripped first.
  if (frame.size() > 2) {
    const std::string_view inner = std::string_view(frame).substr(1, frame.size() - 2);
    const std::string func = Field(inner, "func");
    const std::string file = Field(inner, "file");
    const std::string at = Field(inner, "line");
    if (!func.empty()) line += " in " + func;
    if (!file.empty()) line += " at " + file + (at.empty() ? "" : ":" + at);
  }
  return line + "]\n";
}

}  // namespace

std::string ConsoleRequest(const std::string& line) {
  // A blank line gives "" and leading blanks are dropped.
  size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  if (line[start] == '-') return line.substr(start);
  return "-interpreter-exec console " + Quote(line.substr(start));
}

std::optional<std::string> MiUnquote(std::string_view quoted) {
  // A result exists only when the text both starts and ends with a quote; the loop reads the
  // characters between them.
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
  static const std::map<char, char> kEscapes = {
      {'n', '\n'}, {'t', '\t'}, {'r', '\r'}, {'"', '"'},  {'\\', '\\'},
      {'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'v', '\v'}, {'e', '\x1b'}};
  std::string out;
  for (size_t i = 1; i + 1 < quoted.size(); ++i) {
    char c = quoted[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    // A backslash that is the last character before the closing quote makes the whole text
    // invalid.
    if (i + 2 >= quoted.size()) return std::nullopt;  // a lone backslash before the quote
    const char e = quoted[++i];
    if (e >= '0' && e <= '7') {
      // Up to three octal digits.
      int value = e - '0';
      // Reads at most two more octal digits and never the closing quote, so "\101" gives 65, the
      // code of 'A'.
      for (int k = 0;
           k < 2 && i + 2 < quoted.size() && quoted[i + 1] >= '0' && quoted[i + 1] <= '7'; ++k) {
        value = value * 8 + (quoted[++i] - '0');
      }
      out += static_cast<char>(value);
      continue;
    }
    auto it = kEscapes.find(e);
    // An unknown escape gives the character itself: "\q" gives 'q'.
    out += it == kEscapes.end() ? e : it->second;
  }
  return out;
}

std::string ConsoleText(const std::string& reply) {
  std::string out;
  std::string logged;  // what the log stream said: an error result repeats it
  size_t pos = 0;
  while (pos < reply.size()) {
    size_t eol = reply.find('\n', pos);
    std::string_view line(reply.data() + pos,
                          (eol == std::string::npos ? reply.size() : eol) - pos);
    pos = eol == std::string::npos ? reply.size() : eol + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view record = Untokened(line);
    // A prompt line of "(gdb)" followed only by blanks is skipped.
    if (record.rfind("(gdb)", 0) == 0 &&
        record.find_first_not_of(' ', 5) == std::string_view::npos) {
      continue;
    }
    const char kind = record.empty() ? '\0' : record[0];
    if (kind == '~' || kind == '@' || kind == '&') {
      std::optional<std::string> text = MiUnquote(record.substr(1));
      // A stream record that cannot be unquoted is kept as its raw line.
      out += text ? *text : std::string(line) + "\n";
      if (kind == '&' && text) logged += *text;
      continue;
    }
    if (kind == '^') {
      if (record.rfind("^error", 0) == 0) {
        const size_t comma = record.find(',');
        const std::string msg =
            comma == std::string_view::npos ? "" : Field(record.substr(comma + 1), "msg");
        // A msg already present in the logged text is not repeated; an error without a msg prints
        // "error".
        if (msg.empty() || logged.find(msg) == std::string::npos) {
          out += (msg.empty() ? std::string("error") : msg) + "\n";
        }
      }
      continue;
    }
    if (kind == '*') {
      if (record.rfind("*stopped", 0) == 0) {
        const size_t comma = record.find(',');
        out += StopLine(comma == std::string_view::npos ? "" : record.substr(comma + 1));
      }
      continue;
    }
    // Notify records carry nothing for the console and are dropped.
    if (kind == '=') continue;
    // Any other line, such as program output, is copied through with its line end.
    out += std::string(line) + "\n";
  }
  return out;
}

}  // namespace korvid::client
