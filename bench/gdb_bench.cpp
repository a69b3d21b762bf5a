// Request-to-reply latency of "-gdb-version": through the bridge (client
// library -> server -> GDB and back), with GDB on a direct pipe read as soon
// as bytes arrive, and with a TGDBKernel in this process (the bridge without
// the RPC layer). The three are interleaved in one run so that they share the
// machine's load. Prints one table row per path.
//
//   gdb_bench --port N --password P [--gdb /usr/bin/gdb] [--iterations 300]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "debug/GDBKernel.h"
#include "platform/Pipe.h"
#include "platform/Process.h"

namespace {

using korvid::bench::Clock;
using korvid::client::TKorvidClient;
namespace platform = korvid::platform;

// Latency summary in microseconds: three percentiles picked by index from the sorted samples, plus
// the arithmetic mean.
struct TStats {
  double Median, P90, P99, Mean;
};

// Takes the samples by value, so sorting here leaves the caller's vector in its recorded order.
TStats Summarise(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  double sum = 0;
  for (double v : us) sum += v;
  // Percentile by index floor(q * (n - 1)): with 300 samples, p90 is index 269 (0.9 * 299 = 269.1)
  // and the median is index 149, the lower middle of an even count, unlike bench::Median, which
  // takes the upper one.
  auto at = [&](double q) { return us[static_cast<size_t>(q * (us.size() - 1))]; };
  return {at(0.5), at(0.9), at(0.99), sum / us.size()};
}

// GDB on a pipe pair of our own; replies framed by the prompt line as the
// bridge frames them, but read as soon as bytes arrive.
class TDirectGdb {
 public:
  // in_ carries our writes to GDB's standard input; out_ collects both its standard output and
  // error, so MI records and stray messages arrive in one stream.
  explicit TDirectGdb(const std::string& gdb) {
    in_ = platform::CreatePipe();
    out_ = platform::CreatePipe();
    platform::TLaunchOptions o;
    o.Program = gdb;
    o.Args = {gdb, "--nw", "--nx", "--interpreter=mi2"};
    o.StdIn = in_.Read.Get();
    o.StdOut = out_.Write.Get();
    o.StdErr = out_.Write.Get();
    process_ = platform::LaunchProcess(o);
    // Swallows GDB's start-up banner up to its first prompt, so the first Exchange returns only
    // its own answer.
    Reply();  // start-up output
  }
  // Kills GDB instead of asking it to quit, then waits on it so the child is reaped.
  ~TDirectGdb() {
    platform::KillProcess(process_);
    platform::WaitProcess(process_);
  }
  // One MI command per CRLF-terminated line; blocks until the next prompt and returns everything
  // before it.
  std::string Exchange(const std::string& request) {
    std::string line = request + "\r\n";
    platform::WriteHandle(in_.Write.Get(), line.data(), static_cast<int64_t>(line.size()));
    return Reply();
  }

 private:
  // Appends 4 KiB reads until the buffer ends with the prompt; the prompt is checked only at the
  // buffer's end, so a reply counts as complete only when a read stops right after a prompt.
  std::string Reply() {
    static const std::string kPrompt = "(gdb) \n";
    std::string buf;
    char chunk[4096];
    for (;;) {
      if (!platform::WaitReadable(out_.Read.Get(), 10000))
        throw std::runtime_error("gdb is silent");
      int64_t n = platform::ReadHandle(out_.Read.Get(), chunk, sizeof chunk);
      // Zero or a negative count means the pipe closed or failed, so GDB is taken as gone.
      if (n <= 0) throw std::runtime_error("gdb ended");
      buf.append(chunk, static_cast<size_t>(n));
      if (buf.size() >= kPrompt.size() &&
          buf.compare(buf.size() - kPrompt.size(), kPrompt.size(), kPrompt) == 0) {
        return buf.substr(0, buf.size() - kPrompt.size());
      }
    }
  }

  platform::TPipeEnds in_, out_;
  platform::TProcess process_;
};

double Micros(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const korvid::bench::TBenchArgs args(argc, argv);
  const int port = static_cast<int>(args.Number("--port", 64211));
  const std::string password = args.Text("--password", "demo");
  const std::string gdb = args.Text("--gdb", "/usr/bin/gdb");
  const int iterations = static_cast<int>(args.Number("--iterations", 300));
  try {
    // All three GDBs run side by side; each path's start-up output is drained before timing: by
    // the constructor here, by the first GDBGetReply and by kernel.GetReply(startup).
    TDirectGdb direct(gdb);
    auto client = korvid::bench::OpenBenchSession(port, password, "bench");
    TKorvidClient& c = *client;
    auto started =
        c.Call("GDBStart", {{"LauncherPath", gdb}, {"PrepCommandId", 0}, {"KernelType", 0}});
    // Anything but a literal true result aborts the run, with the client's last error text.
    if (started.Result != true) throw std::runtime_error("GDBStart: " + c.LastError().first);
    // The server's handle for this GDB; every later GDB call names it.
    int32_t id = started.Out.at("Id").get<int32_t>();
    c.Call("GDBGetReply", {{"Id", id}});

    korvid::TGDBKernel kernel(gdb, "");
    if (!kernel.Start()) throw std::runtime_error("kernel: " + kernel.GetLastError(false));
    std::string startup;
    kernel.GetReply(startup);
    auto kernelExchange = [&] {
      std::string reply;
      kernel.SendRequest("-gdb-version");
      if (!kernel.GetReply(reply) || reply.find("^done") == std::string::npos) {
        throw std::runtime_error("kernel: no ^done");
      }
    };
    auto directExchange = [&] {
      if (direct.Exchange("-gdb-version").find("^done") == std::string::npos) {
        throw std::runtime_error("direct: no ^done");
      }
    };
    auto bridgeExchange = [&] {
      c.Call("GDBSendRequest", {{"Id", id}, {"Request", "-gdb-version"}});
      auto r = c.Call("GDBGetReply", {{"Id", id}});
      if (r.Out.at("Reply").get<std::string>().find("^done") == std::string::npos) {
        throw std::runtime_error("bridge: no ^done");
      }
    };
    // Interleaved, so that both paths see the same load of the machine.
    std::vector<double> directUs, kernelUs, bridgeUs;
    // Iterations -10 to -1 run all three exchanges but are not recorded: 300 iterations make 310
    // exchanges per path and 300 samples.
    for (int i = -10; i < iterations; ++i) {  // 10 rounds of warm-up
      auto start = Clock::now();
      directExchange();
      double d = Micros(start);
      start = Clock::now();
      kernelExchange();
      double k = Micros(start);
      start = Clock::now();
      bridgeExchange();
      double b = Micros(start);
      // Only warm-up rounds are skipped; each timed round adds one sample to each of the three
      // paths.
      if (i >= 0) {
        directUs.push_back(d);
        kernelUs.push_back(k);
        bridgeUs.push_back(b);
      }
    }
    // Ends the server's GDB; the direct and in-process ones end with their objects at the end of
    // the try block.
    c.Call("GDBStop", {{"Id", id}});

    TStats d = Summarise(directUs), k = Summarise(kernelUs), b = Summarise(bridgeUs);
    std::printf("%-28s %10s %10s %10s %10s\n", "path (-gdb-version, us)", "median", "p90", "p99",
                "mean");
    std::printf("%-28s %10.1f %10.1f %10.1f %10.1f\n", "direct pipe", d.Median, d.P90, d.P99,
                d.Mean);
    std::printf("%-28s %10.1f %10.1f %10.1f %10.1f\n", "kernel in-process", k.Median, k.P90, k.P99,
                k.Mean);
    std::printf("%-28s %10.1f %10.1f %10.1f %10.1f\n", "bridge (client->server)", b.Median, b.P90,
                b.P99, b.Mean);
    // Differences of matching statistics, not statistics of per-round differences.
    std::printf("%-28s %10.1f %10.1f %10.1f %10.1f\n", "added by the bridge", b.Median - d.Median,
                b.P90 - d.P90, b.P99 - d.P99, b.Mean - d.Mean);
    std::printf("%-28s %10.1f %10.1f %10.1f %10.1f\n", "added by RPC (bridge-kernel)",
                b.Median - k.Median, b.P90 - k.P90, b.P99 - k.P99, b.Mean - k.Mean);
    std::printf("iterations: %d; goal: bridge adds < 1000 us at the median: %s\n", iterations,
                b.Median - d.Median < 1000 ? "met" : "NOT met");
  } catch (const std::exception& e) {
    // Any failure above, a missing ^done included, ends the run with status 1 and no table.
    std::fprintf(stderr, "gdb_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
