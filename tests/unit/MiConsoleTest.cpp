// korvidctl gdb --console: typed console commands as machine-interface
// requests, and reply records as the debugger's console shows them.
#include <gtest/gtest.h>

#include "client/MiConsole.h"

namespace korvid::client {
namespace {

// Typed text not starting with '-' is trimmed, then sent as a console command inside a quoted C
// string with quotes and backslashes escaped. Text starting with '-' is already a
// machine-interface request and passes unchanged. Blank input gives an empty request.
TEST(MiConsoleTest, RequestsWrapConsoleCommandsAndPassMiRequests) {
  struct {
    std::string Typed, Sent;
  } cases[] = {
      {"break main", "-interpreter-exec console \"break main\""},
      {"  print \"a\\\\b\"", "-interpreter-exec console \"print \\\"a\\\\\\\\b\\\"\""},
      {"-exec-run", "-exec-run"},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ConsoleRequest(c.Typed), c.Sent) << c.Typed;
}

TEST(MiConsoleTest, CStringsUnquoteWithEveryEscape) {
  // Octal \101 decodes to 'A' and \0 to a NUL byte, which is why the expected string is given with
  // its length of 10.
  EXPECT_EQ(MiUnquote(R"("a\"b\\c\n\t\101\0z")"), std::string("a\"b\\c\n\tA\0z", 10));
  EXPECT_EQ(MiUnquote(R"("")"), "");
  // Each of these is empty, lacks an opening or closing quote, or ends in an escaped quote, so
  // none has a valid end and each gives nullopt.
  for (const char* bad : {"", "\"", "abc", "\"abc", "\"ab\\\""}) {
    EXPECT_EQ(MiUnquote(bad), std::nullopt) << bad;
  }
}

TEST(MiConsoleTest, RecordsShowAsTheConsoleWould) {
  const std::string reply =
      "=thread-group-added,id=\"i1\"\n"
      "~\"$1 = 42\\n\"\n"
      "@\"target says hi\\n\"\n"
      "&\"warning: odd\\n\"\n"
      "12^done\n"
      "^error,msg=\"No symbol \\\"x\\\" in current context.\"\n"
      "*running,thread-id=\"all\"\n"
      "*stopped,reason=\"breakpoint-hit\",disp=\"keep\",bkptno=\"1\",frame={addr=\"0x1\","
      "func=\"main\",args=[],file=\"hello.c\",fullname=\"/s/hello.c\",line=\"5\"},thread-id=\"1\"\n"
      "*stopped,reason=\"exited\",exit-code=\"03\"\n"
      "*stopped,reason=\"signal-received\",signal-name=\"SIGINT\",frame={func=\"loop\"}\n"
      "(gdb) \n"
      "program output line\n"
      "~\"broken\n";
  // Text from ~, @ and & streams is unquoted. Notifications, ^done, *running and the prompt are
  // dropped. ^error shows its msg, and *stopped becomes a bracketed summary of reason, function
  // and place. Lines that are not well-formed records pass through as they are.
  EXPECT_EQ(ConsoleText(reply),
            "$1 = 42\n"
            "target says hi\n"
            "warning: odd\n"
            "No symbol \"x\" in current context.\n"
            "[stopped: breakpoint-hit in main at hello.c:5]\n"
            "[stopped: exited with code 03]\n"
            "[stopped: signal-received SIGINT in loop]\n"
            "program output line\n"
            "~\"broken\n");
  // gdb says an error on its log stream and in the result: shown once.
  EXPECT_EQ(ConsoleText("&\"No symbol table is loaded.\\n\"\n^error,msg=\"No symbol table is "
                        "loaded.\"\n"),
            "No symbol table is loaded.\n");
}

}  // namespace
}  // namespace korvid::client
