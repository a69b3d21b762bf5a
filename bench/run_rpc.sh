#!/usr/bin/env bash
# Builds and runs the RPC round-trip benchmark; prints its table.
# Usage: bench/run_rpc.sh [calls per session at 1 session]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVID_TESTS=OFF -DKORVID_BENCH=ON >/dev/null
cmake --build build-bench -j "$(nproc)" --target rpc_bench >/dev/null
build-bench/bench/rpc_bench "$@"
