// A small program for the debugger tests: built with debug information, it
// computes a sum in a function of its own and prints it.
#include <cstdio>

namespace {

int SumUpTo(int n) {
  int total = 0;
  for (int i = 1; i <= n; ++i) total += i;
  return total;
}

}  // namespace

int main(int argc, char**) {
  volatile int n = 10 + argc;
  std::printf("sum=%d\n", SumUpTo(n));
  return 0;
}
