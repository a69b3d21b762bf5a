#include "util/CommandLine.h"

#include <gtest/gtest.h>

namespace korvid::util {
namespace {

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
