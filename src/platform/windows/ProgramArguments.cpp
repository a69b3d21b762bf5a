#include "platform/ProgramArguments.h"

#include <windows.h>

#include <shellapi.h>

#include "platform/windows/WinText.h"

namespace korvid::platform {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide != nullptr) {
    for (int i = 0; i < count; ++i) args.push_back(win::Narrow(wide[i]));
    ::LocalFree(wide);
    return args;
  }
  // Without the system's line (out of memory): what the C runtime made of it.
  for (int i = 0; i < argc && argv[i] != nullptr; ++i) args.emplace_back(argv[i]);
  return args;
}

}  // namespace korvid::platform
