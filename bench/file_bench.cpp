// Upload, download and listing through the client library against a running
// server, side by side with a plain TCP copy of the same bytes into a file on
// the same disk, plus the server's resident memory before and after.
//
//   file_bench --port P --password PW --pid PID --scratch DIR [--size-mb N] [--files N]
//
// DIR is the server's base scratch directory (the plain copy writes there too).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "client/KorvidClient.h"
#include "platform/Files.h"
#include "platform/Socket.h"

using namespace korvid;
using Clock = std::chrono::steady_clock;

namespace {

struct TArgs {
  int port = 0;
  std::string password;
  long pid = 0;
  std::string scratch;
  int64_t sizeMb = 1024;
  int64_t files = 100000;
  int rounds = 3;
  size_t plainBlock = 16384;  // the server's own file block
};

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Resident and peak resident memory of a process in KiB.
std::pair<long, long> Rss(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  long rss = -1, hwm = -1;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) rss = std::stol(line.substr(6));
    if (line.rfind("VmHWM:", 0) == 0) hwm = std::stol(line.substr(6));
  }
  return {rss, hwm};
}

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

// A generator of `total` bytes cycling through Block().
struct TGenerator {
  int64_t total;
  int64_t pos = 0;
  int64_t Read(void* buf, int64_t count) {
    const auto& b = Block();
    int64_t n = std::min<int64_t>(count, total - pos);
    int64_t done = 0;
    while (done < n) {
      int64_t off = (pos + done) % static_cast<int64_t>(b.size());
      int64_t k = std::min<int64_t>(n - done, static_cast<int64_t>(b.size()) - off);
      std::memcpy(static_cast<char*>(buf) + done, b.data() + off, static_cast<size_t>(k));
      done += k;
    }
    pos += n;
    return n;
  }
};

// Plain copy, client to disk: one TCP connection, a receiver writing what
// arrives into a file. Returns seconds.
double PlainUpload(const std::string& path, int64_t total, size_t block) {
  platform::TListener listener;
  listener.Listen(0);
  auto start = Clock::now();
  std::thread receiver([&] {
    platform::TSocket s = listener.Accept();
    platform::TFile f = platform::TFile::CreateExclusive(path);
    std::vector<char> buf(block);
    for (;;) {
      size_t n = s.Read(buf.data(), buf.size());
      if (n == 0) break;
      f.Write(buf.data(), static_cast<int64_t>(n));
    }
    f.Close();
  });
  {
    platform::TSocket s = platform::ConnectTcp("127.0.0.1", listener.Port(), 10000);
    TGenerator gen{total};
    std::vector<char> buf(block);
    for (;;) {
      int64_t n = gen.Read(buf.data(), static_cast<int64_t>(buf.size()));
      if (n == 0) break;
      s.Write(buf.data(), static_cast<size_t>(n));
    }
    s.ShutdownWrite();
    receiver.join();
  }
  return Seconds(start);
}

// Plain copy, disk to client: the file read and sent over TCP, the client
// discarding what arrives. Returns seconds.
double PlainDownload(const std::string& path, int64_t& received, size_t block) {
  platform::TListener listener;
  listener.Listen(0);
  auto start = Clock::now();
  std::thread sender([&] {
    platform::TSocket s = listener.Accept();
    platform::TFile f = platform::TFile::OpenShared(path);
    std::vector<char> buf(block);
    for (;;) {
      int64_t n = f.Read(buf.data(), static_cast<int64_t>(buf.size()));
      if (n == 0) break;
      s.Write(buf.data(), static_cast<size_t>(n));
    }
    s.ShutdownWrite();
  });
  platform::TSocket s = platform::ConnectTcp("127.0.0.1", listener.Port(), 10000);
  std::vector<char> buf(block);
  received = 0;
  for (;;) {
    size_t n = s.Read(buf.data(), buf.size());
    if (n == 0) break;
    received += static_cast<int64_t>(n);
  }
  sender.join();
  return Seconds(start);
}

void Row(const char* what, double seconds, int64_t bytes, const std::string& extra = "") {
  std::printf("%-34s %9.2f s %10.1f MiB/s  %s\n", what, seconds,
              static_cast<double>(bytes) / (1 << 20) / seconds, extra.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  TArgs a;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--port")
      a.port = std::stoi(v);
    else if (k == "--password")
      a.password = v;
    else if (k == "--pid")
      a.pid = std::stol(v);
    else if (k == "--scratch")
      a.scratch = v;
    else if (k == "--size-mb")
      a.sizeMb = std::stoll(v);
    else if (k == "--files")
      a.files = std::stoll(v);
  }
  if (a.port == 0 || a.scratch.empty()) {
    std::fprintf(stderr,
                 "usage: file_bench --port P --password PW --pid PID --scratch DIR "
                 "[--size-mb N] [--files N] [--rounds N] [--plain-block BYTES]\n");
    return 2;
  }
  if (a.scratch.back() != '/') a.scratch += '/';
  const int64_t total = a.sizeMb << 20;

  client::TKorvidClient c;
  client::TConnectOptions o;
  o.Port = a.port;
  o.PasswordHash = client::TKorvidClient::ConnectionPassword(a.password);
  c.Connect(o);
  c.OpenSession("bench", "127.0.0.1");
  const std::string session = a.scratch + "bench/";

  auto [rss0, hwm0] = Rss(a.pid);
  std::printf("size %lld MiB, plain copy in blocks of %zu bytes\n",
              static_cast<long long>(a.sizeMb), a.plainBlock);

  // Each round: upload and download through the server, then the same bytes
  // by plain copy. Every file is deleted before the next write so that
  // neither side pays for the other's write-back; the best round counts.
  double upServer = 1e30, downServer = 1e30, upPlain = 1e30, downPlain = 1e30;
  int64_t got = 0, plainGot = 0;
  long rss1 = 0, hwm1 = 0, rss2 = 0, hwm2 = 0;
  const std::string plainPath = a.scratch + "plain-copy.bin";
  auto viaServer = [&](double& up, double& down) {
    TGenerator gen{total};
    client::TCallOptions put;
    put.InStream = [&gen](void* buf, int64_t count) { return gen.Read(buf, count); };
    auto t = Clock::now();
    auto r = c.Call("PutFile",
                    {{"Dir", "up"},
                     {"Name", "big.bin"},
                     {"TSDate", 738000},
                     {"TSTime", 0},
                     {"Size", total},
                     {"Stream", {{"$stream", true}}},
                     {"Flags", 0}},
                    put);
    up = Seconds(t);
    if (r.Result != true) std::printf("PutFile failed: %s\n", c.LastError().first.c_str());
    std::tie(rss1, hwm1) = Rss(a.pid);
    got = 0;
    client::TCallOptions get;
    get.OutStream = [&got](const void*, int64_t n) { got += n; };
    t = Clock::now();
    c.Call("GetFile",
           {{"Path", "up/big.bin"},
            {"TSDate", 0},
            {"TSTime", 0},
            {"Size", 0},
            {"NeedTranslation", false}},
           get);
    down = Seconds(t);
    std::tie(rss2, hwm2) = Rss(a.pid);
    c.Call("RemoveFile", {{"Path", "up/big.bin"}});
  };
  auto plain = [&](double& up, double& down) {
    up = PlainUpload(plainPath, total, a.plainBlock);
    down = PlainDownload(plainPath, plainGot, a.plainBlock);
    platform::DeleteFilePath(plainPath);
  };
  // The second writer of a round meets the first one's write-back, so the
  // order alternates between rounds.
  for (int round = 0; round < a.rounds; ++round) {
    double su = 0, sd = 0, pu = 0, pd = 0;
    if (round % 2 == 0) {
      viaServer(su, sd);
      plain(pu, pd);
    } else {
      plain(pu, pd);
      viaServer(su, sd);
    }
    upServer = std::min(upServer, su);
    downServer = std::min(downServer, sd);
    upPlain = std::min(upPlain, pu);
    downPlain = std::min(downPlain, pd);
    std::printf(
        "round %d (%s first): server up %.2f s, down %.2f s; plain up %.2f s, down %.2f s\n",
        round + 1, round % 2 == 0 ? "server" : "plain", su, sd, pu, pd);
  }

  std::printf("\n%-34s %11s %16s   (best of %d rounds)\n", "transfer", "time", "throughput",
              a.rounds);
  Row("upload via server (PutFile)", upServer, total,
      "(" + std::to_string(static_cast<int>(100 * upPlain / upServer)) + "% of plain)");
  Row("upload plain TCP copy", upPlain, total);
  Row("download via server (GetFile)", downServer, got,
      "(" + std::to_string(static_cast<int>(100 * downPlain / downServer)) + "% of plain)");
  Row("download plain TCP copy", downPlain, plainGot);
  if (got != total) std::printf("download delivered %lld bytes\n", static_cast<long long>(got));

  // Listing of a large directory.
  const std::string listDir = session + "list/";
  platform::CreateDirectories(listDir);
  for (int64_t i = 0; i < a.files; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "file%07lld.dat", static_cast<long long>(i));
    platform::WriteWholeFile(listDir + name, "x");
  }
  auto t = Clock::now();
  auto list = c.Call("ListFiles", {{"Dir", "list"}, {"Attr", 511}, {"IncludesTimeStamp", true}});
  double listTime = Seconds(t);
  const std::string answer = list.Result.dump();
  std::printf("\nListFiles of %lld files: %.2f s, answer %zu elements, %.1f MiB of JSON\n",
              static_cast<long long>(a.files), listTime, list.Result.size(),
              static_cast<double>(answer.size()) / (1 << 20));
  auto [rss3, hwm3] = Rss(a.pid);

  std::printf("\n%-34s %12s %12s\n", "server memory", "VmRSS KiB", "VmHWM KiB");
  std::printf("%-34s %12ld %12ld\n", "before", rss0, hwm0);
  std::printf("%-34s %12ld %12ld\n", "after upload", rss1, hwm1);
  std::printf("%-34s %12ld %12ld\n", "after download", rss2, hwm2);
  std::printf("%-34s %12ld %12ld\n", "after listing", rss3, hwm3);

  c.Call("RemoveFiles", {{"Dir", ""}, {"IncludeSubDir", true}, {"FilterList", nullptr}});
  return 0;
}
