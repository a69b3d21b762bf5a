// Program entry of the korvid server.
#include <string>
#include <vector>

#include "methods/DebugAgents.h"
#include "methods/GDBKernels.h"
#include "server/ServerMain.h"

int main(int argc, char** argv) {
  const int code =
      korvid::ServerMain(std::vector<std::string>(argv + 1, argv + argc), argc > 0 ? argv[0] : "");
  // Debug agents still running are asked to quit and waited for.
  korvid::FreeAllDebugThreads();
  // Every debugger kernel still registered terminates its front end.
  korvid::FreeAllGDBKernels();
  return code;
}
