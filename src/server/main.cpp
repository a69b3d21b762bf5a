// Program entry of the korvid server.
#include <cstdio>

int main() {
  std::puts("Korvid Server 11.2.13.8");
  return 0;
}
