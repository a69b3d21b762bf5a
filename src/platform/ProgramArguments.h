// The program's own command line, in UTF-8 like every text below it.
#pragma once

#include <string>
#include <vector>

namespace korvid::platform {

// The arguments the program was started with, argument zero included. On
// POSIX these are `argv` as they are; on Windows `argv` holds them in the
// ANSI code page, which loses every character outside it, so they are taken
// from the system's UTF-16 command line instead.
std::vector<std::string> ProgramArguments(int argc, char** argv);

}  // namespace korvid::platform
