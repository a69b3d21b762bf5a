#!/usr/bin/env bash
# Builds the server and the door benchmark; prints its tables: memory and
# threads per pre-hello connection, then a legitimate client's time to a
# welcome under attack.
# Usage: bench/run_door.sh [connections] [rounds] [attack seconds per round]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVID_TESTS=OFF -DKORVID_BENCH=ON >/dev/null
cmake --build build-bench -j 2 --target korvid door_bench >/dev/null
ulimit -n 8192 2>/dev/null || true  # 1,600 attacking sockets and the server's side of them
build-bench/bench/door_bench "$PWD/build-bench/korvid" "${1:-480}" "${2:-3}"
build-bench/bench/door_bench "$PWD/build-bench/korvid" attack "${3:-20}" "${2:-3}"
