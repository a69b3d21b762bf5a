// Stand-in for the debug agent. It writes "<HLX_MSG>/agent-<pid>.start" with
// its arguments and its HLX_MSG entries, then runs until SIGTERM or until the
// file "<HLX_MSG>/agent-<pid>.stop" appears; on SIGTERM it writes
// "<HLX_MSG>/agent-<pid>.quit" before it ends. It also ends when the server
// that started it has gone, so a failed test leaves no agent behind.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

namespace {
std::atomic<bool> g_quit{false};
void OnTerm(int) {
  g_quit = true;
}
}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGTERM, OnTerm);
  const pid_t parent = getppid();
  const char* dir = std::getenv("HLX_MSG");
  std::string base = std::string(dir ? dir : ".") + "/agent-" + std::to_string(getpid());
  {
    std::ofstream out(base + ".tmp");
    for (int i = 0; i < argc; ++i) out << "argv=" << argv[i] << "\n";
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "HLX_MSG=", 8) == 0) out << "env=" << *e << "\n";
      if ((*e)[0] == '=') out << "hidden=" << *e << "\n";
    }
  }
  std::filesystem::rename(base + ".tmp", base + ".start");
  while (!g_quit && !std::filesystem::exists(base + ".stop") && getppid() == parent) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (g_quit) std::ofstream(base + ".quit") << "quit\n";
  return 0;
}
