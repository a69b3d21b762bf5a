// Program entry of the korvid server.
#include <string>
#include <vector>

#include "methods/DebugAgents.h"
#include "methods/GDBKernels.h"
#include "platform/ProgramArguments.h"
#include "server/ServerMain.h"

int main(int argc, char** argv) {
  // Destroyed in reverse order when the program ends: debug agents still
  // running are asked to quit and waited for, then every debugger kernel
  // still registered terminates its front end.
  korvid::methods::TKernelRegistry kernels;
  korvid::methods::TDebugAgents agents;
  const std::vector<std::string> args = korvid::platform::ProgramArguments(argc, argv);
  return korvid::ServerMain(
      {agents, kernels},
      std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()),
      args.empty() ? "" : args[0]);
}
