#!/bin/sh
# Upload/download of a large file and a large listing through the server,
# beside a plain TCP copy. Usage: bench/run_files.sh [build-dir] [size-MiB] [files] [file_bench options]
set -eu
BUILD=${1:-build}
SIZE=${2:-1024}
FILES=${3:-100000}
[ $# -ge 3 ] && shift 3 || shift $#
SERVER=$BUILD/korvid
BENCH=$BUILD/bench/file_bench
SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/korvid-bench.XXXXXX")
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
PASSWORD=bench-$$

"$SERVER" -port="$PORT" -password="$PASSWORD" -scratchdir="$SCRATCH" </dev/null >"$SCRATCH.log" 2>&1 &
PID=$!
trap 'kill "$PID" 2>/dev/null; wait "$PID" 2>/dev/null; rm -rf "$SCRATCH" "$SCRATCH.log"' EXIT INT TERM
i=0
until grep -q "Starting" "$SCRATCH.log" 2>/dev/null; do
  i=$((i + 1))
  if [ $i -gt 300 ] || ! kill -0 "$PID" 2>/dev/null; then cat "$SCRATCH.log"; exit 1; fi
  sleep 0.1
done
"$BENCH" --port "$PORT" --password "$PASSWORD" --pid "$PID" --scratch "$SCRATCH" \
  --size-mb "$SIZE" --files "$FILES" "$@"
