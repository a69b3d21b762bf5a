#!/usr/bin/env bash
# What korvid-gdb adds to a request of an IDE's debug adapter: the median
# time from a request line to the end of its answer, through korvid-gdb (and
# a server on this machine) against a direct pipe to gdb, alternating in one
# run, for a small request (-data-evaluate-expression) and for a stop at a
# breakpoint (-exec-continue until *stopped). Prints medians and the ratio,
# and the CPU time korvid-gdb and the server spent per request.
#   bench/run_ide_relay.sh [iterations] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
iterations="${1:-200}"
build="${2:-build}"
[ -x "$build/korvid-gdb" ] || { echo "no $build/korvid-gdb: build first (scripts/build.sh)" >&2; exit 1; }
. bench/common.sh
bench_server "$build/korvid"
cat >"$WORK/tick.c" <<'C'
#include <stdio.h>
volatile int counter;
void tick(int i) { counter += i; }
int main(void) {
  for (int i = 0; i < 100000000; ++i) tick(i);
  printf("%d\n", counter);
  return 0;
}
C
gcc -g -O0 -o "$WORK/tick" "$WORK/tick.c"
KORVID_PORT=$PORT KORVID_PASSWORD=$PASSWORD python3 bench/ide_relay_bench.py \
  --gdb "$(command -v gdb)" --relay "$build/korvid-gdb" --program "$WORK/tick" \
  --iterations "$iterations" --server-pid "$SERVER_PID"
