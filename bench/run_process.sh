#!/bin/sh
# Prints the process-runner benchmark table. Usage: bench/run_process.sh [build dir]
set -e
build=${1:-build}
cmake --build "$build" --target process_bench >/dev/null
"$build/bench/process_bench" --benchmark_min_time=0.2 2>/dev/null
