# shellcheck shell=bash
# Start-up shared by the benchmark scripts (bash, sourced): a temporary work
# directory, a server in it on a free port with its console on a FIFO, and
# the server stopped ("q", then a kill) and the directory removed at exit.
#
#   . "$(dirname "$0")/common.sh"
#   bench_server BUILD/korvid [more server arguments]
#     WORK        the work directory (the server's scratch is $WORK/scratch,
#                 its output $WORK/server.log)
#     PORT        where it listens; PASSWORD its connection password
#     SERVER_PID  its process id
#   bench_free_port    prints a free TCP port of the loopback
#   bench_now          prints the wall clock in seconds with fractions
#   BENCH_ON_EXIT      a command run at exit before the server stops

WORK=$(mktemp -d "${TMPDIR:-/tmp}/korvid-bench.XXXXXX")
PASSWORD=${PASSWORD:-bench-$$}
SERVER_PID=""
BENCH_ON_EXIT=""

bench_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

bench_now() { date +%s.%N; }

bench_cleanup() {
  [ -n "$BENCH_ON_EXIT" ] && eval "$BENCH_ON_EXIT"
  if [ -n "$SERVER_PID" ]; then
    echo q >&3 2>/dev/null || true
    exec 3>&- || true
    for _ in $(seq 100); do
      kill -0 "$SERVER_PID" 2>/dev/null || break
      sleep 0.1
    done
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap bench_cleanup EXIT
trap 'exit 130' INT TERM

# Starts the server and waits for its first console prompt (it listens then).
bench_server() {
  local bin=$1
  shift
  PORT=$(bench_free_port)
  mkdir -p "$WORK/scratch"
  mkfifo "$WORK/console"
  "$bin" -port="$PORT" -password="$PASSWORD" -scratchdir="$WORK/scratch" "$@" \
    <"$WORK/console" >"$WORK/server.log" 2>&1 &
  SERVER_PID=$!
  exec 3>"$WORK/console"  # keeps the console open until the "q" at exit
  for _ in $(seq 300); do
    grep -q "Type ? for available commands" "$WORK/server.log" 2>/dev/null && return
    kill -0 "$SERVER_PID" 2>/dev/null || break
    sleep 0.1
  done
  cat "$WORK/server.log" >&2
  echo "The server did not start" >&2
  exit 1
}
