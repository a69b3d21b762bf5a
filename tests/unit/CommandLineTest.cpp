/*
 * Checks the command-line text helpers: splitting a line by the Windows rules, where the program
 * token takes no escapes and ends at its closing quote, quoting the program in front of its
 * argument text, inserting the command into a launcher, and wording the two process-start
 * failures.
 */
#include "util/CommandLine.h"

#include <gtest/gtest.h>

namespace korvid::util {
namespace {

// Later arguments follow the backslash rule: before a quote each pair of backslashes gives one
// backslash and an odd one left over makes the quote literal, so three backslashes and a quote
// give one backslash and a quote.
TEST(SplitCommandLine, WindowsRules) {
  using V = std::vector<std::string>;
  struct {
    std::string Line;
    V Args;
  } cases[] = {
      {"", {}},
      {R"("C:\a b\app.exe" )", {R"(C:\a b\app.exe)"}},
      {R"("/k/s/app" -x 1)", {"/k/s/app", "-x", "1"}},
      {"prog  a\t b  ", {"prog", "a", "b"}},
      // The program: no escapes, ends at its closing quote.
      {R"("a\"b c)", {R"(a\)", "b", "c"}},
      {R"(pr"og a)", {R"(pr"og)", "a"}},
      // Quoting and backslashes in later arguments.
      {R"(p "abc" d e)", {"p", "abc", "d", "e"}},
      {R"(p a\\\b d"e f"g h)", {"p", R"(a\\\b)", "de fg", "h"}},
      {R"(p a\\\"b c d)", {"p", R"(a\"b)", "c", "d"}},
      {R"(p a\\\\"b c" d e)", {"p", R"(a\\b c)", "d", "e"}},
      {R"(p "" x)", {"p", "", "x"}},
      {R"(p "a b)", {"p", "a b"}},
      // "" inside quotes: a literal quote that also ends the quoted part.
      {R"(p a"b"" c d)", {"p", R"(ab")", "c", "d"}},
      {R"(p """a b""")", {"p", R"("a)", R"(b")"}},
      // A launcher wrapping a quoted command line.
      {R"(wrap -- "/s/app" -x)", {"wrap", "--", "/s/app", "-x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.Line), c.Args) << c.Line;
}

}  // namespace
}  // namespace korvid::util

namespace korvid::util {
namespace {

// BuildCommandLine always quotes the program and puts one blank before the argument text, even
// when that text is empty.
TEST(CommandLineText, BuildAndWrapWithLauncher) {
  const std::string cmd = BuildCommandLine("/s/app", "-x 1");
  EXPECT_EQ(cmd, "\"/s/app\" -x 1");
  EXPECT_EQ(BuildCommandLine("/s/app", ""), "\"/s/app\" ");  // the blank stays
  struct {
    std::string Launcher;
    std::string Want;
  } cases[] = {
      {"", cmd},
      {"wrap --", "wrap -- \"/s/app\" -x 1"},
      {"wrap \"%debuggee%\" --log", "wrap \"/s/app\" -x 1 --log"},
      {"wrap %debuggee% and %debuggee%", "wrap \"/s/app\" -x 1 and \"/s/app\" -x 1"},
      // With one quoted placeholder, only quoted ones are replaced.
      {"w \"%debuggee%\" %debuggee%", "w \"/s/app\" -x 1 %debuggee%"},
      {"wrap %DEBUGGEE%", "wrap %DEBUGGEE% \"/s/app\" -x 1"},
      {"wrap \"%debuggee%", "wrap \"\"/s/app\" -x 1"},
  };
  // A launcher without the placeholder gets the command after a blank; matching is case-sensitive,
  // every unquoted placeholder is replaced when no quoted one exists, and a quoted one loses its
  // own quotes since the command carries the program's.
  for (const auto& c : cases) EXPECT_EQ(WrapWithLauncher(c.Launcher, cmd), c.Want) << c.Launcher;
}

// The system text loses trailing blanks, line ends and periods, and only the first %1 (or a %s)
// becomes the program path.
TEST(CommandLineText, CreateProcessFailureText) {
  struct {
    std::string System;
    std::string Want;
  } cases[] = {
      {"Permission denied", "Unable to create process: Permission denied"},
      {"The file %1 is bad. \r\n", "Unable to create process: The file /s/app is bad"},
      {"%1 and %1...", "Unable to create process: /s/app and %1"},
      {"bad %s here", "Unable to create process: bad /s/app here"},
      {"", "Unable to create process: "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatCreateProcessError(c.System, "/s/app"), c.Want) << c.System;
  }
}

// The exit code prints as a signed 32-bit value, so 4294967295 reads -1; standard error lines win
// over standard output whenever any exist, each ended by CR LF.
TEST(CommandLineText, ExecuteFailureText) {
  const std::string head = "Unable to execute '\"/s/app\" ' (Error ";
  struct {
    uint32_t Code;
    std::vector<std::string> Err, Out;
    std::string Want;
  } cases[] = {
      {3, {"boom"}, {}, head + "3)\r\nboom\r\n"},
      {1, {}, {"o1", "o2"}, head + "1)\r\no1\r\no2\r\n"},
      {1, {"e"}, {"o"}, head + "1)\r\ne\r\n"},  // standard error preferred
      {2, {}, {}, head + "2)"},
      {2, {""}, {"o"}, head + "2)\r\n\r\n"},  // an empty error line is still text
      {4294967295u, {}, {}, head + "-1)"},
      {2147483648u, {}, {}, head + "-2147483648)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatExecuteError("\"/s/app\" ", c.Code, c.Err, c.Out), c.Want) << c.Code;
  }
}

}  // namespace
}  // namespace korvid::util
