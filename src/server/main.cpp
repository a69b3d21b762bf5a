// Program entry of the korvid server.
#include <string>
#include <vector>

#include "methods/GDBKernels.h"
#include "server/ServerMain.h"

int main(int argc, char** argv) {
  int code = korvid::ServerMain(std::vector<std::string>(argv + 1, argv + argc));
  // Module end: every debugger kernel still registered terminates its front end.
  korvid::FreeAllGDBKernels();
  return code;
}
