// Listing of a large directory through the client library against a running
// server, with the server's resident memory before and after. Transfers of
// large files are measured by run_files.sh with korvidctl and plain_copy.
//
//   file_bench --port P --password PW --pid PID --scratch DIR [--files N]
//
// DIR is the server's base scratch directory.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "client/KorvidClient.h"
#include "platform/Files.h"

using namespace korvid;
using Clock = std::chrono::steady_clock;

namespace {

struct TArgs {
  int port = 0;
  std::string password;
  long pid = 0;
  std::string scratch;
  int64_t files = 100000;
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
    else if (k == "--files")
      a.files = std::stoll(v);
  }
  if (a.port == 0 || a.scratch.empty()) {
    std::fprintf(stderr,
                 "usage: file_bench --port P --password PW --pid PID --scratch DIR "
                 "[--files N]\n");
    return 2;
  }
  if (a.scratch.back() != '/') a.scratch += '/';

  client::TKorvidClient c;
  client::TConnectOptions o;
  o.Port = a.port;
  o.PasswordHash = client::TKorvidClient::ConnectionPassword(a.password);
  c.Connect(o);
  c.OpenSession("bench", "127.0.0.1");
  const std::string session = a.scratch + "bench/";

  auto [rss0, hwm0] = Rss(a.pid);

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
  std::printf("ListFiles of %lld files: %.2f s, answer %zu elements, %.1f MiB of JSON\n",
              static_cast<long long>(a.files), listTime, list.Result.size(),
              static_cast<double>(answer.size()) / (1 << 20));
  auto [rss3, hwm3] = Rss(a.pid);

  std::printf("\n%-34s %12s %12s\n", "server memory", "VmRSS KiB", "VmHWM KiB");
  std::printf("%-34s %12ld %12ld\n", "before", rss0, hwm0);
  std::printf("%-34s %12ld %12ld\n", "after listing", rss3, hwm3);

  c.Call("RemoveFiles", {{"Dir", ""}, {"IncludeSubDir", true}, {"FilterList", nullptr}});
  return 0;
}
