#!/bin/sh
# Plain against TLS through one server: upload/download of a large file and
# the call round trip. Usage: bench/run_tls.sh [build-dir] [size-MiB] [tls_bench options]
set -eu
BUILD=${1:-build}
SIZE=${2:-1024}
[ $# -ge 2 ] && shift 2 || shift $#
SERVER=$BUILD/korvid
BENCH=$BUILD/bench/tls_bench
SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/korvid-bench.XXXXXX")
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
PASSWORD=bench-$$

"$SERVER" -port="$PORT" -password="$PASSWORD" -scratchdir="$SCRATCH/scratch" \
  -tlscert="$SCRATCH/tls.crt" -tlskey="$SCRATCH/tls.key" </dev/null >"$SCRATCH.log" 2>&1 &
PID=$!
trap 'kill "$PID" 2>/dev/null; wait "$PID" 2>/dev/null; rm -rf "$SCRATCH" "$SCRATCH.log"' EXIT INT TERM
i=0
until grep -q "Type ?" "$SCRATCH.log" 2>/dev/null; do
  i=$((i + 1))
  if [ $i -gt 300 ] || ! kill -0 "$PID" 2>/dev/null; then cat "$SCRATCH.log"; exit 1; fi
  sleep 0.1
done
FP=$(sed -n 's/^TLS certificate SHA-256 fingerprint: //p' "$SCRATCH.log")
"$BENCH" --port "$PORT" --password "$PASSWORD" --fingerprint "$FP" --size-mb "$SIZE" "$@"
