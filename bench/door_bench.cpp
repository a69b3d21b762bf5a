// Memory that connections cost the real server before their hello: N idle
// connections, and N that announce a 16 MiB frame and send 7 bytes of it.
// Baseline: a plain thread-per-connection TCP server with a 32 KiB buffer per
// connection (the least a server that reads frames needs), started the same
// way. Rounds alternate between the two; medians of the resident memory and
// of the threads added per connection are printed.
//
// With "attack": a legitimate client's time to a welcome while 16 addresses
// (127.0.0.2-17) hold 1,000 silent connections (re-opened as the server
// closes them) and send 100 wrong hellos a second; the client connects from
// the attackers' /24 (127.0.0.1) and from another one (127.0.1.1) in turn.
// Baseline: the same client against the same server without the attack,
// rounds alternating.
//
//   door_bench KORVID_BINARY [connections, default 480] [rounds, default 3]
//   door_bench KORVID_BINARY attack [seconds per round, default 20] [rounds, default 3]
//   door_bench --plain PORT          (the baseline server; used internally)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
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
#include "rpc/Frame.h"
#include "rpc/Transport.h"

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

// A number from /proc/PID/status ("VmRSS:" in KiB, "Threads:").
long StatusValue(int64_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (in >> key) {
    if (key == name) {
      long value = 0;
      in >> value;
      return value;
    }
    in.ignore(1 << 12, '\n');
  }
  return -1;
}

long RssKiB(int64_t pid) {
  return StatusValue(pid, "VmRSS:");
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

// Opens `count` connections from 127.0.<n>.1 .. 127.0.<n>.8, one /24 per 240
// connections (the server takes 64 waiting connections per address and 256
// per network), and sends `prefix` on each; returns the memory (KiB) and the
// threads added per connection, measured once the server settled.
struct TCost {
  double KiB = 0, Threads = 0;
};
TCost PerConnection(const TServer& server, int count, const std::string& prefix) {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long before = RssKiB(server.Process.Pid());
  const long threadsBefore = StatusValue(server.Process.Pid(), "Threads:");
  std::vector<platform::TSocket> open;
  for (int i = 0; i < count; ++i) {
    const std::string from = "127.0." + std::to_string(i / 240) + "." + std::to_string(1 + i % 8);
    open.push_back(platform::ConnectTcpFrom(from, "127.0.0.1", server.Port, 10000));
    if (!prefix.empty()) open.back().Write(prefix.data(), prefix.size());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const long after = RssKiB(server.Process.Pid());
  const long threadsAfter = StatusValue(server.Process.Pid(), "Threads:");
  return {static_cast<double>(after - before) / count,
          static_cast<double>(threadsAfter - threadsBefore) / count};
}

std::string Hello(const std::string& password) {
  return "{\"type\":\"hello\",\"protocol\":1,\"user\":\"\",\"password\":\"" + password + "\"}";
}

// The seconds from connect to welcome; negative when no welcome came within
// `limitS` seconds.
double TimeToWelcome(const std::string& from, int port, const std::string& password,
                     double limitS) {
  const auto start = Clock::now();
  try {
    rpc::TSocketTransport t(platform::ConnectTcpFrom(from, "127.0.0.1", port, 10000));
    rpc::TFrameWriter(t).WriteJson(Hello(password));
    rpc::TFrameReader reader(t, rpc::kMaxJsonPayload, rpc::kMaxDataPayload);
    rpc::TFrame f;
    const auto deadline =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limitS));
    if (reader.Next(f, deadline) && f.Payload.find("\"welcome\"") != std::string::npos) {
      return bench::Seconds(start);
    }
  } catch (const std::exception&) {
  }
  return -1;
}

// 1,000 silent connections from 16 addresses, re-opened as they close, and
// 100 wrong hellos a second from the same addresses, until `stop`.
void Attack(int port, std::atomic<bool>& stop, std::atomic<long>& reopened) {
  std::vector<std::thread> threads;
  for (int a = 0; a < 16; ++a) {
    threads.emplace_back([&, a] {
      const std::string from = "127.0.0." + std::to_string(2 + a);
      std::vector<platform::TSocket> held(1000 / 16 + (a < 1000 % 16 ? 1 : 0));
      while (!stop) {
        for (auto& s : held) {
          if (stop) break;
          if (s.Valid() && !s.PeerGone()) continue;
          try {
            s = platform::ConnectTcpFrom(from, "127.0.0.1", port, 2000);
            ++reopened;
          } catch (const std::exception&) {
            s = platform::TSocket();
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  threads.emplace_back([&] {
    const std::string wrong = client::TKorvidClient::ConnectionPassword("not the password");
    std::deque<platform::TSocket> sent;  // kept open a while: their answers come late
    auto next = Clock::now();
    for (long i = 0; !stop; ++i) {
      try {
        const std::string from = "127.0.0." + std::to_string(2 + i % 16);
        rpc::TSocketTransport t(platform::ConnectTcpFrom(from, "127.0.0.1", port, 2000));
        rpc::TFrameWriter(t).WriteJson(Hello(wrong));
        sent.push_back(std::move(t.Socket()));
      } catch (const std::exception&) {
      }
      while (sent.size() > 600) sent.pop_front();
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
    }
  });
  for (auto& t : threads) t.join();
}

int RunAttack(const std::string& korvid, int seconds, int rounds) {
  const std::string good = client::TKorvidClient::ConnectionPassword("bench");
  std::vector<double> attacked[2], idle[2];
  int attackedTries = 0, attackedServed = 0;
  long reopenedTotal = 0;
  for (int r = 0; r < rounds; ++r) {
    for (bool attack : {true, false}) {
      const int port = platform::ProbeFreeTcpPort();
      TServer server =
          Launch({korvid, "-port=" + std::to_string(port), "-bind=127.0.0.1", "-password=bench",
                  "-scratchdir=/tmp/door-bench-scratch", "-log=/dev/null"},
                 port);
      std::atomic<bool> stop{false};
      std::atomic<long> reopened{0};
      std::thread attacker;
      if (attack) {
        attacker = std::thread([&] { Attack(port, stop, reopened); });
        std::this_thread::sleep_for(std::chrono::seconds(3));  // the attack settles
      }
      const auto end = Clock::now() + std::chrono::seconds(seconds);
      for (int i = 0; Clock::now() < end; ++i) {
        const char* from = i % 2 ? "127.0.1.1" : "127.0.0.1";
        const double t = TimeToWelcome(from, port, good, 30);
        if (attack) {
          ++attackedTries;
          if (t >= 0) ++attackedServed;
        }
        if (t >= 0) (attack ? attacked : idle)[i % 2].push_back(t);
        std::fprintf(stderr, "\rround %d %s: %d tries", r + 1, attack ? "attack" : "idle  ", i + 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
      stop = true;
      if (attacker.joinable()) attacker.join();
      reopenedTotal += reopened;
      StopServer(server);
    }
  }
  std::fprintf(stderr, "\n");
  std::printf("%-26s %10s %10s %12s %8s\n", "client", "attack_s", "max_s", "no_attack_s", "ratio");
  const char* names[2] = {"from 127.0.0.1 (same /24)", "from 127.0.1.1"};
  for (int k = 0; k < 2; ++k) {
    const double a = Median(attacked[k]), b = Median(idle[k]);
    const double worst =
        attacked[k].empty() ? 0 : *std::max_element(attacked[k].begin(), attacked[k].end());
    std::printf("%-26s %10.3f %10.3f %12.4f %8.0f\n", names[k], a, worst, b, b > 0 ? a / b : 0.0);
  }
  std::printf("served under attack: %d of %d tries; attacker connections opened: %ld\n",
              attackedServed, attackedTries, reopenedTotal);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--plain") return RunPlainServer(std::atoi(argv[2]));
  if (argc < 2) {
    std::fprintf(stderr, "usage: door_bench KORVID_BINARY [connections] [rounds]\n");
    return 2;
  }
  const std::string korvid = argv[1];
  if (argc > 2 && std::string(argv[2]) == "attack") {
    return RunAttack(korvid, argc > 3 ? std::atoi(argv[3]) : 20, argc > 4 ? std::atoi(argv[4]) : 3);
  }
  const int count = argc > 2 ? std::atoi(argv[2]) : 480;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  const std::string self = platform::ProgramPath(argv[0]);
  // 7 bytes: a JSON frame header announcing 16 MiB, and two payload bytes.
  const std::string announce = std::string("\x01\x00\x00\x01", 4) + "J{\"";

  struct TCase {
    const char* Name;
    std::string Prefix;
    std::vector<double> Ours, Plain, OursThreads, PlainThreads;
  } cases[] = {{"idle", "", {}, {}, {}, {}}, {"announce16M", announce, {}, {}, {}, {}}};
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
        const TCost cost = PerConnection(server, count, c.Prefix);
        (plain ? c.Plain : c.Ours).push_back(cost.KiB);
        (plain ? c.PlainThreads : c.OursThreads).push_back(cost.Threads);
        StopServer(server);
      }
    }
  }
  std::printf("%-12s %11s %14s %15s %7s %15s %15s\n", "case", "connections", "korvid_KiB",
              "plain_KiB", "ratio", "korvid_threads", "plain_threads");
  for (const auto& c : cases) {
    const double ours = Median(c.Ours), plain = Median(c.Plain);
    std::printf("%-12s %11d %14.1f %15.1f %7.2f %15.2f %15.2f\n", c.Name, count, ours, plain,
                plain > 0 ? ours / plain : 0.0, Median(c.OursThreads), Median(c.PlainThreads));
  }
  return 0;
}
