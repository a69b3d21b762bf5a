#!/usr/bin/env bash
# Plain against TLS through one server: upload/download of a large file and
# the call round trip, with the CPU time of both ends per GiB.
# Usage: bench/run_tls.sh [build-dir] [size-MiB] [tls_bench options]
set -euo pipefail
BUILD=${1:-build}
SIZE=${2:-1024}
[ $# -ge 2 ] && shift 2 || shift $#
. "$(dirname "$0")/common.sh"

bench_server "$BUILD/korvid" -tlscert="$WORK/tls.crt" -tlskey="$WORK/tls.key"
FP=$(sed -n 's/^TLS certificate SHA-256 fingerprint: //p' "$WORK/server.log")
"$BUILD/bench/tls_bench" --port "$PORT" --password "$PASSWORD" --fingerprint "$FP" \
  --size-mb "$SIZE" --server-pid "$SERVER_PID" "$@"
