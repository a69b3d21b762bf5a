// Stand-in for the debug agent. It writes "<HLX_MSG>/agent-<pid>.start" with
// its arguments and its HLX_MSG entries, then runs until it is asked to end
// or until the file "<HLX_MSG>/agent-<pid>.stop" appears; when it sees the
// request to end (SIGTERM; Windows ends it at once instead) it writes
// "<HLX_MSG>/agent-<pid>.quit" before it ends. It also ends when the server
// that started it has gone, so a failed test leaves no agent behind.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "helpers/self/ChildSelf.h"

namespace self = korvid::test::self;

namespace {
std::atomic<bool> g_quit{false};
void OnTerm() {
  g_quit = true;
}
}  // namespace

int main(int argc, char** argv) {
  self::OnTerminateRequest(OnTerm);
  self::ParentRuns();  // marks the parent
  const char* dir = std::getenv("HLX_MSG");
  std::string base = std::string(dir ? dir : ".") + "/agent-" + std::to_string(self::ProcessId());
  {
    std::ofstream out(base + ".tmp", std::ios::binary);
    for (const std::string& a : self::Arguments(argc, argv)) out << "argv=" << a << "\n";
    for (const std::string& e : self::Environment()) {
      if (e.rfind("HLX_MSG=", 0) == 0) out << "env=" << e << "\n";
      if (!e.empty() && e[0] == '=') out << "hidden=" << e << "\n";
    }
  }
  std::filesystem::rename(base + ".tmp", base + ".start");
  while (!g_quit && !std::filesystem::exists(base + ".stop") && self::ParentRuns()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (g_quit) std::ofstream(base + ".quit") << "quit\n";
  return 0;
}
