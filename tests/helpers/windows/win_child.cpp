// Child program for the Windows process tests: writes what it received to
// standard output in UTF-8, one line each ("argv=TEXT" per argument after
// the program's own name, "cwd=DIR", then "env=NAME=value" per environment
// entry), then ends. "--exit=N" as the first argument sets the exit code, "--hang" makes
// it wait until it is killed (after writing "hanging").
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

namespace {

std::string Utf8(const wchar_t* text) {
  int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  if (!out.empty()) out.pop_back();  // the terminator
  return out;
}

void Line(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);  // line ends as written
  std::wstring first = argc > 1 ? argv[1] : L"";
  if (first == L"--hang") {
    Line("hanging");
    std::fflush(stdout);
    for (;;) ::Sleep(1000);
  }
  for (int i = 1; i < argc; ++i) Line("argv=" + Utf8(argv[i]));
  wchar_t cwd[1024] = {};
  ::GetCurrentDirectoryW(1024, cwd);
  Line("cwd=" + Utf8(cwd));
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* e = block; e != nullptr && *e != L'\0'; e += wcslen(e) + 1) {
    Line("env=" + Utf8(e));
  }
  if (block != nullptr) ::FreeEnvironmentStringsW(block);
  std::fflush(stdout);
  return first.rfind(L"--exit=", 0) == 0 ? std::stoi(first.substr(7)) : 0;
}
