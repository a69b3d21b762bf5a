// How a program is to be started by Run and the methods that share its path
// rules (see TServerMethods::PlanLaunch).
#pragma once

#include <stdexcept>
#include <string>

#include "platform/Process.h"

namespace korvid {

struct TLaunchPlan {
  platform::TLaunchOptions Options;
  std::string Path;         // the program as the path rules resolved it
  std::string CommandLine;  // as built, launcher wrapping included
};

// A creation failure of the process: reported with code 7.
class ECreateProcess : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace korvid
