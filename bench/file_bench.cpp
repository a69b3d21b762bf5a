// Listing of a large directory through the client library against a running
// server, with the server's resident memory before and after. Transfers of
// large files are measured by run_files.sh with korvidctl and plain_copy.
//
//   file_bench --port P --password PW --pid PID --scratch DIR [--files N]
//
// DIR is the server's base scratch directory.
#include <cstdio>
#include <fstream>
#include <string>

#include "BenchSupport.h"
#include "platform/Files.h"

using namespace korvid;
using bench::Clock;
using bench::Seconds;

namespace {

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
  const bench::TBenchArgs args(argc, argv);
  const int port = static_cast<int>(args.Number("--port", 0));
  const long pid = static_cast<long>(args.Number("--pid", 0));
  std::string scratch = args.Text("--scratch");
  const int64_t files = args.Number("--files", 100000);
  if (port == 0 || scratch.empty()) {
    std::fprintf(stderr,
                 "usage: file_bench --port P --password PW --pid PID --scratch DIR "
                 "[--files N]\n");
    return 2;
  }
  if (scratch.back() != '/') scratch += '/';

  auto client = bench::OpenBenchSession(port, args.Text("--password"), "bench");
  client::TKorvidClient& c = *client;
  const std::string session = scratch + "bench/";

  auto [rss0, hwm0] = Rss(pid);

  // Listing of a large directory.
  const std::string listDir = session + "list/";
  platform::CreateDirectories(listDir);
  for (int64_t i = 0; i < files; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "file%07lld.dat", static_cast<long long>(i));
    platform::WriteWholeFile(listDir + name, "x");
  }
  auto t = Clock::now();
  auto list = c.Call("ListFiles", {{"Dir", "list"}, {"Attr", 511}, {"IncludesTimeStamp", true}});
  double listTime = Seconds(t);
  const std::string answer = list.Result.dump();
  std::printf("ListFiles of %lld files: %.2f s, answer %zu elements, %.1f MiB of JSON\n",
              static_cast<long long>(files), listTime, list.Result.size(),
              static_cast<double>(answer.size()) / (1 << 20));
  auto [rss3, hwm3] = Rss(pid);

  std::printf("\n%-34s %12s %12s\n", "server memory", "VmRSS KiB", "VmHWM KiB");
  std::printf("%-34s %12ld %12ld\n", "before", rss0, hwm0);
  std::printf("%-34s %12ld %12ld\n", "after listing", rss3, hwm3);

  c.Call("RemoveFiles", {{"Dir", ""}, {"IncludeSubDir", true}, {"FilterList", nullptr}});
  return 0;
}
