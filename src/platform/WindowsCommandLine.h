// How a Windows program's command line is written: Windows hands a program
// one line, which its C runtime splits into arguments again. Pure text, so
// that it is checked on every host.
#pragma once

#include <string>
#include <vector>

namespace korvid::platform {

// The line the C runtime's parser splits back into `args`: each argument
// quoted where the parser needs it (blanks, tabs, line feeds, double
// quotes, empty arguments), backslashes doubled only before a double quote.
std::string QuoteWindowsCommandLine(const std::vector<std::string>& args);

}  // namespace korvid::platform
