#!/usr/bin/env bash
# Configures and builds into build/ (RelWithDebInfo), build-asan/ with
# --sanitize (ASan + UBSan) or build-release/ with --release (the optimised
# build, tests and benchmarks included).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
type=RelWithDebInfo
args=()
case "${1:-}" in
  --sanitize)
    dir=build-asan
    args+=(-DKORVID_SANITIZE=ON -DKORVID_BENCH=OFF)
    shift
    ;;
  --release)
    dir=build-release
    type=Release
    shift
    ;;
esac
bash scripts/deps.sh
# A compiler cache, where one is installed, makes rebuilds of other trees
# of the same sources (work trees, CI clones) cheap.
# Paths below the tree's root are hashed relative to it, so a clone in
# another folder hits the same entries.
if command -v ccache >/dev/null 2>&1 && [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ]; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR=1
fi
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="$type" "${args[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)" "$@"
echo "$dir"
