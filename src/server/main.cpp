// Program entry of the korvid server.
#include <string>
#include <vector>

#include "server/ServerMain.h"

int main(int argc, char** argv) {
  return korvid::ServerMain(std::vector<std::string>(argv + 1, argv + argc));
}
