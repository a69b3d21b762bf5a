// Windows command-line text split into an argument vector, with the rules of
// the system's own splitter (CommandLineToArgvW), so a command line built for
// Windows starts the same program with the same arguments here.
#pragma once

#include <cstdint>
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

// The command line of a started program: the program path in double quotes,
// one blank (also when `params` is empty), then `params` unchanged.
std::string BuildCommandLine(const std::string& programPath, const std::string& params);

// Wraps `commandLine` with `launcher` (case-sensitive placeholder %debuggee%):
// no placeholder puts the launcher and a blank in front; a placeholder in
// double quotes is replaced, quotes included; otherwise every bare
// placeholder is replaced. An empty launcher changes nothing.
std::string WrapWithLauncher(const std::string& launcher, const std::string& commandLine);

// The creation-failure text: the system text with trailing blanks, control
// characters and full stops removed, its first "%1" taken as "%s" and any
// "%s" filled with `programPath`, inside "Unable to create process: %s".
std::string FormatCreateProcessError(const std::string& systemText, const std::string& programPath);

// The failure text of a waited program: "Unable to execute '%s' (Error %d)"
// with the command line and the exit code read as signed 32-bit, then, when
// the program wrote anything, CR LF and its standard-error lines (or, when
// it wrote none, its standard-output lines), each followed by CR LF.
std::string FormatExecuteError(const std::string& commandLine, uint32_t exitCode,
                               const std::vector<std::string>& errLines,
                               const std::vector<std::string>& outLines);

}  // namespace korvid::util
