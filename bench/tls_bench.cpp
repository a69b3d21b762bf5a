// The cost of TLS: upload and download of one large file and the round trip
// of a small call, through the real server, plain and TLS in alternate
// rounds on the same server. Prints the median of each and the ratio
// TLS / plain.
//
//   tls_bench --port P --password PW --fingerprint HEX [--size-mb N]
//             [--rounds N] [--calls N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/KorvidClient.h"

using namespace korvid;
using Clock = std::chrono::steady_clock;

namespace {

struct TArgs {
  int port = 0;
  std::string password;
  std::string fingerprint;
  int64_t sizeMb = 1024;
  int rounds = 5;
  int calls = 2000;
};

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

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

std::unique_ptr<client::TKorvidClient> Open(const TArgs& a, bool tls) {
  client::TConnectOptions o;
  o.Port = a.port;
  o.PasswordHash = client::TKorvidClient::ConnectionPassword(a.password);
  if (tls) {
    o.Tls.Enabled = true;
    o.Tls.Fingerprint = a.fingerprint;
  }
  auto c = std::make_unique<client::TKorvidClient>();
  c->Connect(o);
  c->OpenSession(tls ? "bench-tls" : "bench-plain", "127.0.0.1");
  return c;
}

void Round(const TArgs& a, bool tls, TTimes& t) {
  auto c = Open(a, tls);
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
  TArgs a;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--port") a.port = std::atoi(v.c_str());
    if (k == "--password") a.password = v;
    if (k == "--fingerprint") a.fingerprint = v;
    if (k == "--size-mb") a.sizeMb = std::atoll(v.c_str());
    if (k == "--rounds") a.rounds = std::atoi(v.c_str());
    if (k == "--calls") a.calls = std::atoi(v.c_str());
  }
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
