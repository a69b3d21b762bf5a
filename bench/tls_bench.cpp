// The cost of TLS: upload and download of one large file and the round trip
// of a small call, through the real server, plain and TLS in alternate
// rounds on the same server. Prints the median of each and the ratio
// TLS / plain.
//
//   tls_bench --port P --password PW --fingerprint HEX [--size-mb N]
//             [--rounds N] [--calls N]
#include <algorithm>
#include <cstdio>
#include <cstring>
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
  auto start = Clock::now();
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
  if (r.Result != true) std::printf("PutFile failed: %s\n", c->LastError().first.c_str());
  int64_t got = 0;
  client::TCallOptions get;
  get.OutStream = [&got](const void*, int64_t n) { got += n; };
  start = Clock::now();
  c->Call("GetFile",
          {{"Path", "up/big.bin"},
           {"TSDate", 0},
           {"TSTime", 0},
           {"Size", 0},
           {"NeedTranslation", false}},
          get);
  t.Down.push_back(Seconds(start));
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
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  TArgs a = Parse(argc, argv);
  if (a.port == 0 || a.fingerprint.empty()) {
    std::fprintf(stderr, "usage: tls_bench --port P --password PW --fingerprint HEX ...\n");
    return 2;
  }
  TTimes plain, tls;
  for (int r = 0; r < a.rounds; ++r) {
    // Alternate which goes first, so that neither always meets a cold cache.
    bool tlsFirst = r % 2 == 1;
    Round(a, tlsFirst, tlsFirst ? tls : plain);
    Round(a, !tlsFirst, tlsFirst ? plain : tls);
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
  return 0;
}
