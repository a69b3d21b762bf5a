// Memory that connections cost the real server before their hello: N idle
// connections, and N that announce a 16 MiB frame and send 7 bytes of it.
// Baseline: a plain thread-per-connection TCP server with a 32 KiB buffer per
// connection (the least a server that reads frames needs), started the same
// way. Rounds alternate between the two; medians of the resident memory
// added per connection are printed.
//
//   door_bench KORVID_BINARY [connections, default 480] [rounds, default 3]
//   door_bench --plain PORT          (the baseline server; used internally)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "platform/Files.h"
#include "platform/FreePort.h"
#include "platform/Process.h"
#include "platform/Socket.h"

using namespace korvid;
using bench::Clock;
using bench::Median;

namespace {

int RunPlainServer(int port) {
  platform::TListener listener;
  listener.Listen(port, "127.0.0.1");
  for (;;) {
    platform::TSocket s = listener.Accept();
    if (!s.Valid()) return 0;
    std::thread([sock = std::move(s)]() mutable {
      std::vector<char> buf(32u << 10);
      while (sock.Read(buf.data(), buf.size()) > 0) {
      }
    }).detach();
  }
}

// Resident memory of a process in KiB.
long RssKiB(int64_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      in >> kib;
      return kib;
    }
    in.ignore(1 << 12, '\n');
  }
  return -1;
}

struct TServer {
  platform::TProcess Process;
  int Port = 0;
};

TServer Launch(const std::vector<std::string>& args, int port) {
  platform::TLaunchOptions o;
  o.Program = args[0];
  o.Args = args;
  o.NewSession = true;  // standard streams on /dev/null
  TServer s{platform::LaunchProcess(o), port};
  for (int i = 0; i < 200; ++i) {
    try {
      platform::ConnectTcp("127.0.0.1", port, 1000);
      return s;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  std::fprintf(stderr, "server %s did not start\n", args[0].c_str());
  std::exit(1);
}

void StopServer(TServer& s) {
  platform::TerminateProcess(s.Process);
  platform::WaitProcess(s.Process);
}

// Opens `count` connections from 127.0.0.1 .. 127.0.0.8 (the server takes 64
// waiting connections per address) and sends `prefix` on each; returns the
// memory added per connection in KiB, measured once the server settled.
double PerConnection(const TServer& server, int count, const std::string& prefix) {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long before = RssKiB(server.Process.Pid());
  std::vector<platform::TSocket> open;
  for (int i = 0; i < count; ++i) {
    const std::string from = "127.0.0." + std::to_string(1 + i % 8);
    open.push_back(platform::ConnectTcpFrom(from, "127.0.0.1", server.Port, 10000));
    if (!prefix.empty()) open.back().Write(prefix.data(), prefix.size());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const long after = RssKiB(server.Process.Pid());
  return static_cast<double>(after - before) / count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--plain") return RunPlainServer(std::atoi(argv[2]));
  if (argc < 2) {
    std::fprintf(stderr, "usage: door_bench KORVID_BINARY [connections] [rounds]\n");
    return 2;
  }
  const std::string korvid = argv[1];
  const int count = argc > 2 ? std::atoi(argv[2]) : 480;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  const std::string self = platform::ProgramPath(argv[0]);
  // 7 bytes: a JSON frame header announcing 16 MiB, and two payload bytes.
  const std::string announce = std::string("\x01\x00\x00\x01", 4) + "J{\"";

  struct TCase {
    const char* Name;
    std::string Prefix;
    std::vector<double> Ours, Plain;
  } cases[] = {{"idle", "", {}, {}}, {"announce16M", announce, {}, {}}};
  for (int r = 0; r < rounds; ++r) {
    for (auto& c : cases) {
      for (bool plain : {false, true}) {
        const int port = platform::ProbeFreeTcpPort();
        std::vector<std::string> args =
            plain ? std::vector<std::string>{self, "--plain", std::to_string(port)}
                  : std::vector<std::string>{korvid,
                                             "-port=" + std::to_string(port),
                                             "-bind=127.0.0.1",
                                             "-password=bench",
                                             "-scratchdir=/tmp/door-bench-scratch",
                                             "-log=/dev/null"};
        TServer server = Launch(args, port);
        (plain ? c.Plain : c.Ours).push_back(PerConnection(server, count, c.Prefix));
        StopServer(server);
      }
    }
  }
  std::printf("%-12s %11s %14s %15s %7s\n", "case", "connections", "korvid_KiB", "plain_KiB",
              "ratio");
  for (const auto& c : cases) {
    const double ours = Median(c.Ours), plain = Median(c.Plain);
    std::printf("%-12s %11d %14.1f %15.1f %7.2f\n", c.Name, count, ours, plain,
                plain > 0 ? ours / plain : 0.0);
  }
  return 0;
}
