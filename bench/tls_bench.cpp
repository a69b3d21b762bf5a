// The cost of TLS: upload and download of one large file and the round trip
// of a small call, through the real server, plain and TLS in alternate
// rounds on the same server. Prints the median of each and the ratio
// TLS / plain.
//
// With --server-pid, the CPU time of the server and of this client per GiB
// moved is printed beside the times (median of the rounds).
//
//   tls_bench --port P --password PW --fingerprint HEX [--size-mb N]
//             [--rounds N] [--calls N] [--server-pid PID] [--only plain|tls]
//
// --only runs one kind alone (for a profiler; no ratios then).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BenchSupport.h"

using namespace korvid;
using bench::Clock;
using bench::Median;
using bench::Seconds;

namespace {

struct TArgs {
  int port = 0;
  std::string password;
  std::string fingerprint;
  int64_t sizeMb = 1024;
  int rounds = 5;
  int calls = 2000;
  long serverPid = 0;
  std::string only;  // "plain" or "tls": that kind alone
};

// CPU seconds (user + system) this process has used so far.
double OwnCpu() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds the process `pid` has used so far; 0 when it cannot be told.
double ProcessCpu(long pid) {
  if (pid <= 0) return 0;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i < 14 && rest >> field; ++i) {
  }
  double utime = 0, stime = 0;
  rest >> utime >> stime;
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// CPU seconds of both ends while something runs.
struct TCpu {
  explicit TCpu(long serverPid) : pid(serverPid), client(OwnCpu()), server(ProcessCpu(pid)) {}
  double Client() const { return OwnCpu() - client; }
  double Server() const { return ProcessCpu(pid) - server; }
  long pid;
  double client, server;
};

// Pseudo-random bytes that do not compress: the same 1 MiB block over and over.
const std::vector<char>& Block() {
  static const std::vector<char> block = [] {
    std::vector<char> b(1 << 20);
    uint32_t x = 12345;
    for (char& c : b) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 24);
    }
    return b;
  }();
  return block;
}

struct TTimes {
  std::vector<double> Up, Down, CallUs;
  // CPU seconds per GiB: client and server, upload and download.
  std::vector<double> UpClientCpu, UpServerCpu, DownClientCpu, DownServerCpu;
};

void Round(const TArgs& a, bool tls, TTimes& t) {
  auto c = bench::OpenBenchSession(a.port, a.password, tls ? "bench-tls" : "bench-plain",
                                   tls ? a.fingerprint : "");
  const int64_t total = a.sizeMb << 20;
  int64_t sent = 0;
  client::TCallOptions put;
  put.InStream = [&](void* buf, int64_t count) -> int64_t {
    int64_t n = std::min<int64_t>({count, total - sent, static_cast<int64_t>(Block().size())});
    std::memcpy(buf, Block().data(), static_cast<size_t>(n));
    sent += n;
    return n;
  };
  const double gib = static_cast<double>(total) / (1u << 30);
  auto start = Clock::now();
  TCpu upCpu(a.serverPid);
  auto r = c->Call("PutFile",
                   {{"Dir", "up"},
                    {"Name", "big.bin"},
                    {"TSDate", 738000},
                    {"TSTime", 0},
                    {"Size", total},
                    {"Stream", {{"$stream", true}}},
                    {"Flags", 0}},
                   put);
  t.Up.push_back(Seconds(start));
  t.UpClientCpu.push_back(upCpu.Client() / gib);
  t.UpServerCpu.push_back(upCpu.Server() / gib);
  if (r.Result != true) std::printf("PutFile failed: %s\n", c->LastError().first.c_str());
  int64_t got = 0;
  client::TCallOptions get;
  get.OutStream = [&got](const void*, int64_t n) { got += n; };
  start = Clock::now();
  TCpu downCpu(a.serverPid);
  c->Call("GetFile",
          {{"Path", "up/big.bin"},
           {"TSDate", 0},
           {"TSTime", 0},
           {"Size", 0},
           {"NeedTranslation", false}},
          get);
  t.Down.push_back(Seconds(start));
  t.DownClientCpu.push_back(downCpu.Client() / gib);
  t.DownServerCpu.push_back(downCpu.Server() / gib);
  if (got != total) std::printf("GetFile gave %lld bytes\n", static_cast<long long>(got));
  c->Call("RemoveFile", {{"Path", "up/big.bin"}});
  std::vector<double> calls;
  for (int i = 0; i < a.calls; ++i) {
    start = Clock::now();
    c->Call("GetLastError", client::TJson::object());
    calls.push_back(Seconds(start) * 1e6);
  }
  t.CallUs.push_back(Median(calls));
}

TArgs Parse(int argc, char** argv) {
  const bench::TBenchArgs args(argc, argv);
  TArgs a;
  a.port = static_cast<int>(args.Number("--port", 0));
  a.password = args.Text("--password");
  a.fingerprint = args.Text("--fingerprint");
  a.sizeMb = args.Number("--size-mb", a.sizeMb);
  a.rounds = static_cast<int>(args.Number("--rounds", a.rounds));
  a.calls = static_cast<int>(args.Number("--calls", a.calls));
  a.serverPid = static_cast<long>(args.Number("--server-pid", 0));
  a.only = args.Text("--only");
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  TArgs a = Parse(argc, argv);
  if (a.port == 0 || a.fingerprint.empty()) {
    std::fprintf(stderr, "usage: tls_bench --port P --password PW --fingerprint HEX ...\n");
    return 2;
  }
  if (!a.only.empty() && a.only != "plain" && a.only != "tls") {
    std::fprintf(stderr, "--only takes plain or tls, not %s\n", a.only.c_str());
    return 2;
  }
  TTimes plain, tls;
  for (int r = 0; r < a.rounds; ++r) {
    // Alternate which goes first, so that neither always meets a cold cache.
    bool tlsFirst = r % 2 == 1;
    if (a.only != "plain" && (a.only == "tls" || tlsFirst)) Round(a, true, tls);
    if (a.only != "tls") Round(a, false, plain);
    if (a.only.empty() && !tlsFirst) Round(a, true, tls);
  }
  if (!a.only.empty()) {
    TTimes& t = a.only == "tls" ? tls : plain;
    std::printf("%s alone: upload %.1f MiB/s, download %.1f MiB/s, call %.1f us\n", a.only.c_str(),
                static_cast<double>(a.sizeMb) / Median(t.Up),
                static_cast<double>(a.sizeMb) / Median(t.Down), Median(t.CallUs));
    return 0;
  }
  const double mib = static_cast<double>(a.sizeMb);
  std::printf("%lld MiB file, %d rounds, %d calls per round; medians\n",
              static_cast<long long>(a.sizeMb), a.rounds, a.calls);
  std::printf("%-22s %12s %12s %8s\n", "", "plain", "tls", "tls/plain");
  auto row = [](const char* what, double p, double t, const char* unit) {
    std::printf("%-22s %9.1f %-2s %9.1f %-2s %8.2f\n", what, p, unit, t, unit, t / p);
  };
  row("upload (PutFile)", mib / Median(plain.Up), mib / Median(tls.Up), "MiB/s");
  row("download (GetFile)", mib / Median(plain.Down), mib / Median(tls.Down), "MiB/s");
  row("call round trip", Median(plain.CallUs), Median(tls.CallUs), "us");
  if (a.serverPid > 0) {
    std::printf("CPU seconds per GiB (client + server)\n");
    auto cpu = [](const char* what, const std::vector<double>& pc, const std::vector<double>& ps,
                  const std::vector<double>& tc, const std::vector<double>& ts) {
      std::printf("%-22s %5.2f + %4.2f %5.2f + %4.2f\n", what, Median(pc), Median(ps), Median(tc),
                  Median(ts));
    };
    cpu("upload", plain.UpClientCpu, plain.UpServerCpu, tls.UpClientCpu, tls.UpServerCpu);
    cpu("download", plain.DownClientCpu, plain.DownServerCpu, tls.DownClientCpu, tls.DownServerCpu);
  }
  return 0;
}
