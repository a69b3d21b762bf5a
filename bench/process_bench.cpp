// Start-up cost of a program and the drain rate of a waited run.
//   process_bench [--benchmark_...]
#include <benchmark/benchmark.h>

#include "methods/ServerMethods.h"
#include "platform/Process.h"
#include "server/ServerConfiguration.h"

namespace {

class TRunner : public korvid::TServerMethods {
 public:
  using korvid::TServerMethods::RunProcess;
};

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
  for (auto _ : state) {
    TRunner runner;
    bool ok = runner.RunProcess("", "/usr/bin/head", params, "", nullptr, false, "", "", true,
                                nullptr, nullptr, nullptr);
    if (!ok) state.SkipWithError("run failed");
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
  // Settings without a password prompt.
  korvid::TServerConfiguration::SetCommandLine({"-password=bench"});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
