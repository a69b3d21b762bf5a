// A scripted Android debugger front end: it makes the control pipe
// "\\.\pipe\droidmi<pid>" the way the real one does, prompts once on
// standard output, then records each control byte the server writes to the
// pipe. The record goes to the file named by FAKE_DROIDMI_REPORT: first
// "arg=TEXT" per argument, then "control=N" per byte, each line flushed.
// With FAKE_DROIDMI_NO_PIPE set it prompts but never makes the pipe.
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
  if (!out.empty()) out.pop_back();
  return out;
}

void Record(const std::wstring& report, const std::string& line) {
  if (report.empty()) return;
  FILE* f = _wfopen(report.c_str(), L"ab");
  if (f == nullptr) return;
  std::fwrite(line.data(), 1, line.size(), f);
  std::fputc('\n', f);
  std::fclose(f);
}

std::wstring EnvText(const wchar_t* name) {
  wchar_t buf[1024] = {};
  DWORD n = ::GetEnvironmentVariableW(name, buf, 1024);
  return n > 0 && n < 1024 ? std::wstring(buf, n) : std::wstring();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);  // line ends as written
  const std::wstring report = EnvText(L"FAKE_DROIDMI_REPORT");
  for (int i = 1; i < argc; ++i) Record(report, "arg=" + Utf8(argv[i]));
  HANDLE pipe = INVALID_HANDLE_VALUE;
  if (EnvText(L"FAKE_DROIDMI_NO_PIPE").empty()) {
    std::wstring name = L"\\\\.\\pipe\\droidmi" + std::to_wstring(::GetCurrentProcessId());
    pipe = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0,
                              256, 0, nullptr);
  }
  std::fputs("(gdb) \n", stdout);
  std::fflush(stdout);
  if (pipe == INVALID_HANDLE_VALUE) {
    for (;;) ::Sleep(1000);
  }
  if (!::ConnectNamedPipe(pipe, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) return 2;
  Record(report, "connected");
  unsigned char byte = 0;
  DWORD got = 0;
  while (::ReadFile(pipe, &byte, 1, &got, nullptr) && got == 1) {
    Record(report, "control=" + std::to_string(byte));
  }
  Record(report, "closed");
  return 0;
}
