// Round trips of GetLastError through the real server container on loopback,
// side by side with a bare TCP ping-pong of the same message sizes, for 1, 8
// 64 and 2,000 concurrent sessions. Each case runs `rounds` times, the RPC and
// the ping-pong taking turns (the one that goes first alternates), and prints
// per transport the median over the rounds of the per-call median and 99th
// percentile, the calls per second, the CPU microseconds per call of the whole
// process (client, server and ping-pong threads alike) and, on the RPC row,
// the ratio of its median latency to the ping-pong's.
//
//   rpc_bench [calls per session at 1 session, default 20000] [rounds, default 5]
//             [most sessions, default 2000]
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/KorvidClient.h"
#include "methods/DebugAgents.h"
#include "methods/GDBKernels.h"
#include "platform/Socket.h"
#include "rpc/Messages.h"
#include "server/ServerConfiguration.h"
#include "server/ServerContainer.h"
#include "server/Tallow.h"

using namespace korvid;
using Clock = std::chrono::steady_clock;

namespace {

struct TResult {
  std::vector<double> LatencyUs;
  double Seconds = 0;
  double CpuSeconds = 0;  // of the whole process while the calls ran
  int Errors = 0;
};

double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

// Runs `sessions` threads; each prepares with `open` and then times `calls`
// round trips of `once`. At most 32 sessions open at a time: the server
// closes connections from one address beyond 64 that wait for their hello.
template <class TOpen, class TOnce>
TResult Run(int sessions, int calls, TOpen open, TOnce once) {
  std::mutex gateLock;
  std::condition_variable gateFree;
  int opening = 0;
  TResult total;
  std::vector<std::vector<double>> lat(sessions);
  std::vector<int> errors(sessions, 0);
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  int done = 0;          // under gateLock
  bool release = false;  // under gateLock
  std::vector<std::thread> threads;
  for (int s = 0; s < sessions; ++s) {
    threads.emplace_back([&, s] {
      {
        std::unique_lock<std::mutex> g(gateLock);
        gateFree.wait(g, [&] { return opening < 32; });
        ++opening;
      }
      auto ctx = open();
      {
        std::lock_guard<std::mutex> g(gateLock);
        --opening;
        gateFree.notify_one();
      }
      ready++;
      while (!go) std::this_thread::yield();
      lat[s].reserve(calls);
      for (int i = 0; i < calls; ++i) {
        auto t0 = Clock::now();
        try {
          once(*ctx);
        } catch (const std::exception&) {
          errors[s]++;
        }
        lat[s].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
      // The session closes only once every thread has made its calls.
      std::unique_lock<std::mutex> g(gateLock);
      if (++done == sessions) gateFree.notify_all();
      gateFree.wait(g, [&] { return release; });
    });
  }
  while (ready < sessions) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Threads that are done with their calls are joined only afterwards: the
  // CPU and the time end with the last call.
  const double cpu0 = ProcessCpuSeconds();
  auto start = Clock::now();
  go = true;
  {
    std::unique_lock<std::mutex> g(gateLock);
    gateFree.wait(g, [&] { return done == sessions; });
  }
  total.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
  total.CpuSeconds = ProcessCpuSeconds() - cpu0;
  {
    std::lock_guard<std::mutex> g(gateLock);
    release = true;
  }
  gateFree.notify_all();
  for (auto& t : threads) t.join();
  for (int s = 0; s < sessions; ++s) {
    total.LatencyUs.insert(total.LatencyUs.end(), lat[s].begin(), lat[s].end());
    total.Errors += errors[s];
  }
  std::sort(total.LatencyUs.begin(), total.LatencyUs.end());
  return total;
}

double Percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  size_t i = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1));
  return sorted[i];
}

// A bare echo server: reads `request` bytes, answers `response` bytes.
class TPingPongServer {
 public:
  TPingPongServer(size_t request, size_t response) : request_(request), response_(response) {
    listener_.Listen(0);
    thread_ = std::thread([this] {
      for (;;) {
        platform::TSocket s = listener_.Accept();
        if (!s.Valid()) return;
        s.SetNoDelay();
        workers_.emplace_back([this, sock = std::move(s)]() mutable { Serve(sock); });
      }
    });
  }
  ~TPingPongServer() {
    listener_.Stop();
    thread_.join();
    for (auto& w : workers_) w.join();
  }
  int Port() const { return listener_.Port(); }

 private:
  void Serve(platform::TSocket& s) {
    std::vector<char> in(request_), out(response_, 'r');
    for (;;) {
      size_t got = 0;
      while (got < request_) {
        size_t n = s.Read(in.data() + got, request_ - got);
        if (n == 0) return;
        got += n;
      }
      s.Write(out.data(), out.size());
    }
  }
  size_t request_, response_;
  platform::TListener listener_;
  std::thread thread_;
  std::vector<std::thread> workers_;
};

struct TPingClient {
  platform::TSocket Socket;
  std::vector<char> Request, Response;
};

}  // namespace

int main(int argc, char** argv) {
  const int baseCalls = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const int mostSessions = argc > 3 ? std::atoi(argv[3]) : 2000;
  const std::string hash = client::TKorvidClient::ConnectionPassword("bench");
  TServerConfiguration config;
  config.Init({"-password=bench"});
  if (config.Password() != hash) std::abort();
  methods::TKernelRegistry kernels;
  methods::TDebugAgents agents;
  TTallow tallow;
  TServerHost host(tallow);
  TServerContainer container(config, host, {agents, kernels});
  container.StartServer(0);
  const int port = container.BoundPort();

  // Message sizes of one GetLastError round trip on the wire (frame headers included).
  const size_t request =
      5 + rpc::EncodeCall(1, "TServerMethods.GetLastError", rpc::TJson::object()).size();
  const size_t response = 5 + rpc::EncodeResult(1, "", rpc::TJson{{"ErrorCode", 0}}).size();
  TPingPongServer ping(request, response);

  auto runRpc = [&](int sessions, int calls) {
    return Run(
        sessions, calls,
        [&] {
          auto c = std::make_unique<client::TKorvidClient>();
          client::TConnectOptions o;
          o.Port = port;
          o.PasswordHash = hash;
          c->Connect(o);
          if (!c->Authenticate("127.0.0.1")) std::abort();
          return c;
        },
        [](client::TKorvidClient& c) { c.Call("GetLastError", client::TJson::object()); });
  };
  auto runTcp = [&](int sessions, int calls) {
    return Run(
        sessions, calls,
        [&] {
          auto c = std::make_unique<TPingClient>();
          c->Socket = platform::ConnectTcp("127.0.0.1", ping.Port(), 10000);
          c->Request.assign(request, 'q');
          c->Response.resize(response);
          return c;
        },
        [&](TPingClient& c) {
          c.Socket.Write(c.Request.data(), c.Request.size());
          size_t got = 0;
          while (got < response) {
            size_t n = c.Socket.Read(c.Response.data() + got, response - got);
            if (n == 0) throw std::runtime_error("closed");
            got += n;
          }
        });
  };

  std::printf("%d rounds per case, alternating; medians over the rounds\n", rounds);
  std::printf("%-10s %8s %10s %10s %10s %12s %11s %7s %7s\n", "transport", "sessions", "calls",
              "median_us", "p99_us", "calls_per_s", "cpu_us_call", "errors", "ratio");
  for (int sessions : {1, 8, 64, 2000}) {
    if (sessions > mostSessions) break;
    // 2,000 sessions at once: enough calls each to keep them all busy.
    const int calls = sessions >= 1000 ? 50 : std::max(500, baseCalls / sessions);
    struct TSide {
      std::vector<double> Median, P99, Rate, Cpu;
      int Errors = 0;
      size_t Calls = 0;
      void Add(const TResult& r) {
        const double n = static_cast<double>(r.LatencyUs.size());
        Median.push_back(Percentile(r.LatencyUs, 0.5));
        P99.push_back(Percentile(r.LatencyUs, 0.99));
        Rate.push_back(n / r.Seconds);
        Cpu.push_back(r.CpuSeconds * 1e6 / n);
        Errors += r.Errors;
        Calls += r.LatencyUs.size();
      }
    } rpcSide, tcpSide;
    for (int round = 0; round < rounds; ++round) {
      if (round % 2 == 0) {
        rpcSide.Add(runRpc(sessions, calls));
        tcpSide.Add(runTcp(sessions, calls));
      } else {
        tcpSide.Add(runTcp(sessions, calls));
        rpcSide.Add(runRpc(sessions, calls));
      }
    }
    auto med = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v.empty() ? 0.0 : v[v.size() / 2];
    };
    const double ratio = med(rpcSide.Median) / med(tcpSide.Median);
    for (auto* side : {&rpcSide, &tcpSide}) {
      std::printf("%-10s %8d %10zu %10.1f %10.1f %12.0f %11.1f %7d",
                  side == &rpcSide ? "rpc" : "tcp", sessions, side->Calls, med(side->Median),
                  med(side->P99), med(side->Rate), med(side->Cpu), side->Errors);
      if (side == &rpcSide) std::printf(" %6.2fx", ratio);
      std::printf("\n");
    }
    std::fflush(stdout);
  }
  container.StopServer();
  return 0;
}
