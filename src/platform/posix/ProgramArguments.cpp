/*
 * Copies the command-line arguments into strings, stopping at argc or at the first null entry,
 * whichever comes first.
 */
#include "platform/ProgramArguments.h"

namespace korvid::platform {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc && argv[i] != nullptr; ++i) args.emplace_back(argv[i]);
  return args;
}

}  // namespace korvid::platform
