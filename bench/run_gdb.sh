#!/usr/bin/env bash
# Latency of the GDB/MI bridge: builds the server and gdb_bench, starts a
# server on a free port with a temporary scratch directory, and prints the
# table of gdb_bench (bridge against a direct pipe to GDB).
#   bench/run_gdb.sh [iterations]
set -euo pipefail
cd "$(dirname "$0")/.."
iterations="${1:-300}"
bash scripts/deps.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVID_TESTS=OFF -DKORVID_BENCH=ON >/dev/null
cmake --build build-bench -j2 --target korvid gdb_bench >/dev/null

. bench/common.sh
bench_server build-bench/korvid
build-bench/bench/gdb_bench --port "$PORT" --password "$PASSWORD" --iterations "$iterations"
