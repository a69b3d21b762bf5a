// The command line a Windows program is started with: each argument comes
// back as it was from the C runtime's parser. Checked as text on every host;
// on Windows also through the system's own parser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/WindowsCommandLine.h"

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>  // needs the system header first
#endif

namespace korvid::platform {
namespace {

const struct {
  std::vector<std::string> Args;
  std::string Line;
} kCases[] = {
    {{"prog.exe", "plain"}, "prog.exe plain"},
    {{"C:\\Program Files\\p.exe", "a b"}, "\"C:\\Program Files\\p.exe\" \"a b\""},
    {{"p", ""}, "p \"\""},
    {{"p", "tab\there", "new\nline"}, "p \"tab\there\" \"new\nline\""},
    {{"p", "say \"hi\""}, "p \"say \\\"hi\\\"\""},
    {{"p", "C:\\dir\\"}, "p C:\\dir\\"},              // no quotes: backslashes as they are
    {{"p", "C:\\my dir\\"}, "p \"C:\\my dir\\\\\""},  // doubled before the closing quote
    {{"p", "a\\\\\"b"}, "p \"a\\\\\\\\\\\"b\""},      // two backslashes and a quote
    {{"p", "\xc3\xa4 \xe2\x82\xac"}, "p \"\xc3\xa4 \xe2\x82\xac\""},  // UTF-8 passes through
};

TEST(WindowsCommandLine, ArgumentsAreQuotedForTheRuntimesParser) {
  for (const auto& c : kCases) {
    EXPECT_EQ(QuoteWindowsCommandLine(c.Args), c.Line) << c.Line;
  }
}

#ifdef _WIN32
TEST(WindowsCommandLine, TheSystemsParserGivesTheArgumentsBack) {
  for (const auto& c : kCases) {
    const std::string line = QuoteWindowsCommandLine(c.Args);
    std::wstring wide(::MultiByteToWideChar(CP_UTF8, 0, line.data(), int(line.size()), nullptr, 0),
                      L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, line.data(), int(line.size()), wide.data(), int(wide.size()));
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(wide.c_str(), &argc);
    ASSERT_NE(argv, nullptr);
    std::vector<std::string> back;
    for (int i = 0; i < argc; ++i) {
      const int n = ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
      std::string arg(n > 0 ? n - 1 : 0, '\0');
      ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), n, nullptr, nullptr);
      back.push_back(arg);
    }
    ::LocalFree(argv);
    EXPECT_EQ(back, c.Args) << line;
  }
}
#endif

}  // namespace
}  // namespace korvid::platform
