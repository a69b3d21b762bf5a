// Program entry of the korvid server.
#include <string>
#include <vector>

#include "methods/DebugAgents.h"
#include "methods/GDBKernels.h"
#include "server/ServerMain.h"

int main(int argc, char** argv) {
  // Destroyed in reverse order when the program ends: debug agents still
  // running are asked to quit and waited for, then every debugger kernel
  // still registered terminates its front end.
  korvid::methods::TKernelRegistry kernels;
  korvid::methods::TDebugAgents agents;
  return korvid::ServerMain({agents, kernels}, std::vector<std::string>(argv + 1, argv + argc),
                            argc > 0 ? argv[0] : "");
}
