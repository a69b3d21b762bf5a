// Windows command-line text split into an argument vector, with the rules of
// the system's own splitter (CommandLineToArgvW), so a command line built for
// Windows starts the same program with the same arguments here.
#pragma once

#include <string>
#include <vector>

namespace korvid::util {

// The first argument (the program) ends at the next double quote when it
// starts with one, else at the first blank or tab; nothing is escaped in it.
// In every later argument:
//   - blanks and tabs outside double quotes separate arguments;
//   - 2n backslashes before a double quote give n backslashes, and the quote
//     opens or closes a quoted part; 2n+1 give n backslashes and a literal
//     quote; backslashes before anything else are literal;
//   - inside a quoted part, "" gives a literal quote and leaves the part, and
//     a third quote in a row gives one more literal quote.
// An empty text gives no arguments; "" gives an empty argument.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

}  // namespace korvid::util
