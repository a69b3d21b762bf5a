// Program entry of the korvid server.
#include <string>
#include <vector>

#include "methods/DebugAgents.h"
#include "server/ServerMain.h"

int main(int argc, char** argv) {
  const int code = korvid::ServerMain(std::vector<std::string>(argv + 1, argv + argc));
  // Debug agents still running are asked to quit and waited for.
  korvid::FreeAllDebugThreads();
  return code;
}
