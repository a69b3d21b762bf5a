// A small program for the debugger tests: built with debug information, it
// computes a sum in a function of its own and prints it. With --loop it
// prints "looping" and then runs until it is stopped, in short naps. With
// --echo OUT ERR it writes OUT to standard output and ERR to standard error.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

int SumUpTo(int n) {
  int total = 0;
  for (int i = 1; i <= n; ++i) total += i;
  return total;
}

[[noreturn]] void Loop() {
  std::printf("looping\n");
  std::fflush(stdout);
  volatile unsigned rounds = 0;
  for (;;) {
    rounds = rounds + 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--loop") == 0) Loop();
  if (argc == 4 && std::strcmp(argv[1], "--echo") == 0) {
    std::printf("%s\n", argv[2]);
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", argv[3]);
    return 0;
  }
  volatile int n = 10 + argc;
  std::printf("sum=%d\n", SumUpTo(n));
  return 0;
}
