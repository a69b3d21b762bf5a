#!/bin/bash
# The two builds talking to each other: the Linux korvidctl against korvid.exe
# under Wine, then korvidctl.exe under Wine against the Linux server. Each
# pairing puts, lists, gets, syncs and runs a program; the bytes that come
# back must be the bytes that went out.
#
# usage: tests/cross/cross-platform.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR
# Exit status 0 when every step passed; the first failure stops the run.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 LINUX_BUILD_DIR WINDOWS_BUILD_DIR" >&2
  exit 2
fi
LINUX_BUILD=$(realpath "$1")
WIN_BUILD=$(realpath "$2")
for f in "$LINUX_BUILD/korvid" "$LINUX_BUILD/korvidctl" "$WIN_BUILD/korvid.exe" \
         "$WIN_BUILD/korvidctl.exe"; do
  [ -x "$f" ] || [ -f "$f" ] || { echo "missing $f" >&2; exit 2; }
done

WORK=$(mktemp -d /tmp/korvid-cross-XXXXXX)
export WINEPREFIX="${KORVID_WINEPREFIX:-$WORK/wine}"
export WINEDEBUG=-all
PASSWORD=cross-secret
SERVER_PID=
STEP=

cleanup() {
  stop_server
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $STEP: $*" >&2
  [ -f "$WORK/server.out" ] && { echo "--- server output" >&2; cat "$WORK/server.out" >&2; }
  exit 1
}

# The Windows name of a local path (Wine's drive Z: is the root directory).
winpath() {
  printf 'Z:%s' "$1" | tr / '\\'
}

# Starts a server (the command line after the function name) on a free port;
# its console reads from a FIFO held open, so it keeps serving until "q".
start_server() {
  rm -f "$WORK/console" && mkfifo "$WORK/console"
  local attempt
  for attempt in 1 2 3 4 5; do
    PORT=$((20000 + RANDOM % 30000))
    "$@" -port=$PORT < "$WORK/console" > "$WORK/server.out" 2>&1 &
    SERVER_PID=$!
    exec 7> "$WORK/console"
    local i
    for i in $(seq 1 600); do
      if grep -q "Type ? for available commands" "$WORK/server.out" 2>/dev/null; then return 0; fi
      kill -0 $SERVER_PID 2>/dev/null || break
      sleep 0.1
    done
    stop_server
    grep -q "in use" "$WORK/server.out" || break
  done
  fail "the server did not start"
}

stop_server() {
  if [ -n "$SERVER_PID" ]; then
    { echo q >&7; } 2>/dev/null || true
    local i
    for i in $(seq 1 100); do
      kill -0 $SERVER_PID 2>/dev/null || break
      sleep 0.1
    done
    kill $SERVER_PID 2>/dev/null || true
    wait $SERVER_PID 2>/dev/null || true
    exec 7>&- || true
    SERVER_PID=
  fi
}

# Runs the client command line after the function name with the connection
# options; its output in $OUT, its status checked against 0.
ctl() {
  local client=("${CLIENT[@]}")
  STEP="${client[-1]##*/} $1"
  OUT=$(cd "$WORK/local" && "${client[@]}" --port "$PORT" --password-file "$PASSFILE" \
          --name cross "$@" 2>&1) || fail "exit status $?: $OUT"
}

expect_in() {
  case "$OUT" in
    *"$1"*) ;;
    *) fail "no \"$1\" in: $OUT" ;;
  esac
}

# One pairing: a client talking to a running server whose programs are run by
# RUN_PROGRAM (a program the server's system has) printing its arguments.
exercise() {
  rm -rf "$WORK/local" && mkdir -p "$WORK/local/tree/sub"
  printf 'first line\r\nbinary \001\377 bytes\n' > "$WORK/local/one.bin"
  head -c 300000 /dev/urandom > "$WORK/local/tree/big.bin"
  echo "notes" > "$WORK/local/tree/sub/notes.txt"

  ctl put one.bin up/one.bin
  ctl ls up
  expect_in "one.bin"
  ctl get up/one.bin back.bin
  cmp "$WORK/local/one.bin" "$WORK/local/back.bin" || fail "get returned other bytes"

  ctl sync tree deployed
  expect_in "uploaded 2 files"
  ctl ls -l deployed/sub
  expect_in "notes.txt"
  ctl get deployed/big.bin big.bin
  cmp "$WORK/local/tree/big.bin" "$WORK/local/big.bin" || fail "synced file came back changed"
  echo "changed" > "$WORK/local/tree/sub/notes.txt"
  ctl sync tree deployed
  expect_in "uploaded 1 files"
  expect_in "skipped 1 unchanged"

  ctl run --wait "${RUN_PROGRAM[@]}" "cross platform"
  expect_in "cross platform"
}

mkdir -p "$WORK/scratch" "$WORK/local"
PASSFILE="$WORK/password"
echo "$PASSWORD" > "$PASSFILE"

echo "== Linux korvidctl against korvid.exe under Wine"
wine "$WIN_BUILD/korvid.exe" -help > /dev/null 2>&1 || true  # the prefix, made once
start_server wine "$WIN_BUILD/korvid.exe" "-scratchdir=$(winpath "$WORK/scratch/win/")" \
  "-password=$PASSWORD" -unrestricted
CLIENT=("$LINUX_BUILD/korvidctl")
RUN_PROGRAM=('C:\windows\system32\cmd.exe' /c echo)
exercise
stop_server

echo "== korvidctl.exe under Wine against the Linux server"
start_server "$LINUX_BUILD/korvid" "-scratchdir=$WORK/scratch/linux/" "-password=$PASSWORD" \
  -unrestricted
CLIENT=(wine "$WIN_BUILD/korvidctl.exe")
PASSFILE=$(winpath "$WORK/password")
RUN_PROGRAM=(/bin/echo)
exercise
stop_server

echo "cross-platform: all steps passed"
