#!/usr/bin/env bash
# Builds and runs the whole test suite. --sanitize: ASan + UBSan build;
# --release: the optimised build.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-asan
  export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
fi
[ "${1:-}" = "--release" ] && dir=build-release
bash scripts/build.sh "$@" >/dev/null
cd "$dir"
ctest --output-on-failure -j "$(nproc)"
