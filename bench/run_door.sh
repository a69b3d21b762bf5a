#!/usr/bin/env bash
# Builds the server and the pre-hello memory benchmark; prints its table.
# Usage: bench/run_door.sh [connections] [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVID_TESTS=OFF -DKORVID_BENCH=ON >/dev/null
cmake --build build-bench -j 2 --target korvid door_bench >/dev/null
build-bench/bench/door_bench "$PWD/build-bench/korvid" "$@"
