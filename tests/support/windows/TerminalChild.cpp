/*
 * No child gets a pseudo-terminal on Windows: the probe answers false and every start attempt
 * throws std::runtime_error.
 */
#include "support/TerminalChild.h"

#include <stdexcept>

namespace korvid::test {

bool CanStartInTerminal() {
  return false;
}

TTerminalChild StartInTerminal(const std::string& program, const std::vector<std::string>&,
                               const std::string&) {
  throw std::runtime_error("Cannot start " + program + " on a terminal: no pseudo-terminals here");
}

}  // namespace korvid::test
