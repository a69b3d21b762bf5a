// Start-up cost of a program and the drain rate of a waited run.
//   process_bench [--benchmark_...]
#include <benchmark/benchmark.h>

#include "methods/ProcessRunner.h"
#include "platform/Process.h"
#include "server/ServerConfiguration.h"

namespace {

// Settings without a password prompt.
const korvid::TServerConfiguration& Settings() {
  static korvid::TServerConfiguration* config = [] {
    auto* c = new korvid::TServerConfiguration();
    c->Init({"-password=bench"});
    return c;
  }();
  return *config;
}

// posix_spawn and waitpid of a program that does nothing.
void BM_LaunchAndWait(benchmark::State& state) {
  korvid::platform::TLaunchOptions o;
  o.Program = "/bin/true";
  o.Args = {o.Program};
  for (auto _ : state) {
    benchmark::DoNotOptimize(korvid::platform::WaitProcess(korvid::platform::LaunchProcess(o)));
  }
}
BENCHMARK(BM_LaunchAndWait)->Unit(benchmark::kMicrosecond);

// A waited run whose program writes `range(0)` bytes to standard output:
// the runner drains the pipe while it waits.
void BM_WaitedRunDrain(benchmark::State& state) {
  const std::string params = "-c " + std::to_string(state.range(0)) + " /dev/zero";
  const korvid::methods::TProcessRunner runner(Settings());
  korvid::methods::TRunRequest request;
  request.Program = "/usr/bin/head";
  request.Params = params;
  request.WaitForExit = true;
  for (auto _ : state) {
    try {
      runner.Run(request);
    } catch (const std::exception&) {
      state.SkipWithError("run failed");
    }
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WaitedRunDrain)
    ->Arg(1 << 10)
    ->Arg(1 << 20)
    ->Arg(16 << 20)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
