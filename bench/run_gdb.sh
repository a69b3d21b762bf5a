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

work="$(mktemp -d)"
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
mkfifo "$work/console"
build-bench/korvid -port="$port" -scratchdir="$work/scratch" -password=bench \
  <"$work/console" >"$work/server.log" 2>&1 &
server=$!
exec 3>"$work/console"  # keeps the console open until we send "q"
cleanup() {
  echo q >&3 2>/dev/null || true
  exec 3>&- || true
  wait "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 300); do
  (exec 9<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
build-bench/bench/gdb_bench --port "$port" --password bench --iterations "$iterations"
