#!/usr/bin/env bash
# run-ide-suite.sh [BUILD_DIR] [-- MOCHA_ARGS...]
# An IDE's debug adapter (cdt-gdb-adapter, through ../shared/ide-suite/run.sh)
# against korvid-gdb: in each of the suite's modes (default,
# --test-gdb-async-off, --test-gdb-non-stop) the suite runs once with the
# local gdb and once through korvid-gdb and a korvid server started here on
# a free loopback port, alternately in one run. Fails when a case that passes
# with the local gdb fails through the relay (unless it is listed below with
# its reason), or when a relay, front end or debuggee is still running after
# the suite (a case that fails only through the relay is first run again by
# itself, see judge_again). Prints the counts of both runs per mode. About 9 minutes on 2
# cores (6 suite runs); the first run of the suite also installs its node
# packages from the npm registry.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
[ "${1:-}" = "" ] || shift
[ "${1:-}" != "--" ] || shift
build=$(cd "$build" && pwd)
suite=${IDE_SUITE:-$root/../shared/ide-suite/run.sh}
[ -x "$suite" ] || suite=/work/shared/ide-suite/run.sh
modes=${IDE_SUITE_MODES:-"default --test-gdb-async-off --test-gdb-non-stop"}

# Cases that cannot pass through the relay, each with its reason (the name
# as mocha prints it: suite, then the case, one line, ":"-ended parts
# joined by " / "). None so far.
declare -A remote_only_failures=(
)

work=$(mktemp -d "${TMPDIR:-/tmp}/korvid-ide.XXXXXX")
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
password=ide-$$-$RANDOM
mkdir -p "$work/scratch"
"$build/korvid" -port="$port" -bind=127.0.0.1 -password="$password" -scratchdir="$work/scratch" \
  -log="$work/server.log" </dev/null >"$work/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 100); do
  grep -q "Starting Korvid Server" "$work/server.out" 2>/dev/null && break
  sleep 0.1
done
# The adapter starts `GDB --interpreter=mi2` and `GDB --version`: one path.
cat >"$work/korvid-gdb" <<WRAP
#!/bin/sh
# The server runs on this machine: the front end works in the adapter's
# directory and gets the adapter's environment, as a local gdb would.
KORVID_PORT=$port KORVID_PASSWORD=$password KORVID_GDB_CWD=. KORVID_GDB_ENV='*' KORVID_NAME=ide
export KORVID_PORT KORVID_PASSWORD KORVID_GDB_CWD KORVID_GDB_ENV KORVID_NAME
exec "$build/korvid-gdb" "\$@"
WRAP
chmod +x "$work/korvid-gdb"

# The failing cases of a mocha log, one per line.
failures() {
  python3 - "$1" <<'PY'
import re, sys
lines = open(sys.argv[1], errors="replace").read().splitlines()
names = set()
i = 0
while i < len(lines):
    m = re.match(r"^  \d+\) (.*)$", lines[i])
    if not m:
        i += 1
        continue
    parts = [m.group(1).strip()]
    i += 1
    while i < len(lines) and not parts[-1].endswith(":"):
        line = lines[i]
        if len(line) - len(line.lstrip()) <= 5:
            break
        parts.append(line.strip())
        i += 1
    names.add(" / ".join(parts).rstrip(":"))
for n in sorted(names):
    print(n)
PY
}
count() { grep -oE "^ +[0-9]+ $2" "$1" | tail -1 | grep -oE "[0-9]+" || echo 0; }
# Relays still running, and whatever the server still runs (front ends and
# their debuggees).
leftovers() {
  ps -eo pid=,ppid=,args= | awk -v server="$server_pid" -v wrapper="$work/korvid-gdb" '
    { parent[$1] = $2; line[$1] = $0 }
    END {
      for (p in line) {
        if (line[p] ~ /awk -v server=/) continue
        if (index(line[p], wrapper) || line[p] ~ /korvid-gdb --interpreter/) { print line[p]; continue }
        for (q = parent[p]; q > 1; q = parent[q]) if (q == server) { print line[p]; break }
      }
    }'
}

# Several of the suite's cases wait a fixed 2.5 s or 5 s for an event, and on
# a loaded machine they fail now and then with the local gdb too. A case that
# fails only through the relay is run again by itself: twice at most through
# the relay (a pass there is timing), then twice with the local gdb (a
# failure there too is the case's own timing, not a fault of the relay).
# run_case GDB TITLE MOCHA_ARGS...: whether that one case passes.
run_case() {
  local gdb=$1 title=$2 pattern
  shift 2
  # A hook's failure names the case it ran for.
  if [[ $title =~ hook\ for\ \"(.*)\"$ ]]; then title=${BASH_REMATCH[1]}; fi
  pattern=$(printf '%s' "$title" | sed 's/[][\\.*^$+?(){}|/]/\\&/g')
  "$suite" "$gdb" "$@" --grep "$pattern" >"$work/retry.log" 2>&1 || true
  [ "$(count "$work/retry.log" failing)" = 0 ] && [ "$(count "$work/retry.log" passing)" != 0 ]
}
# Prints "relay" when the case passed through the relay when run again,
# "local" when it failed with the local gdb too; nothing when it is the
# relay's fault.
judge_again() {
  local title=${1##* / }
  shift
  for _ in 1 2; do
    if run_case "$work/korvid-gdb" "$title" "$@"; then echo relay; return; fi
  done
  for _ in 1 2; do
    if ! run_case gdb "$title" "$@"; then echo local; return; fi
  done
}

status=0
for mode in $modes; do
  args=()
  [ "$mode" = default ] || args=("$mode")
  echo "== $mode: local gdb"
  "$suite" gdb "${args[@]}" "$@" >"$work/local.log" 2>&1 || true
  echo "   $(count "$work/local.log" passing) passing, $(count "$work/local.log" failing) failing, $(count "$work/local.log" pending) pending"
  echo "== $mode: korvid-gdb"
  "$suite" "$work/korvid-gdb" "${args[@]}" "$@" >"$work/relay.log" 2>&1 || true
  echo "   $(count "$work/relay.log" passing) passing, $(count "$work/relay.log" failing) failing, $(count "$work/relay.log" pending) pending"
  failures "$work/local.log" >"$work/local.failures"
  failures "$work/relay.log" >"$work/relay.failures"
  while IFS= read -r name; do
    [ -n "$name" ] || continue
    if [ -n "${remote_only_failures[$name]+x}" ]; then
      echo "   known remote failure: $name (${remote_only_failures[$name]})"
      continue
    fi
    case $(judge_again "$name" "${args[@]}" "$@") in
      relay)
        echo "   timing: $name failed through korvid-gdb, then passed when run again"
        continue ;;
      local)
        echo "   timing: $name failed through korvid-gdb, and with the local gdb when run again"
        continue ;;
    esac
    echo "FAIL ($mode): passes with the local gdb, fails through korvid-gdb: $name"
    status=1
  done < <(comm -13 "$work/local.failures" "$work/relay.failures")
  if ! grep -qE "^ +[0-9]+ passing" "$work/relay.log"; then
    echo "FAIL ($mode): the suite did not finish through korvid-gdb:"; tail -30 "$work/relay.log"; status=1
  fi
  sleep 2
  left=$(leftovers)
  if [ -n "$left" ]; then
    echo "FAIL ($mode): still running after the suite:"; echo "$left"; status=1
  fi
  if [ "$status" != 0 ]; then
    cp "$work/relay.log" "${TMPDIR:-/tmp}/ide-suite-relay-${mode#--}.log"
    cp "$work/local.log" "${TMPDIR:-/tmp}/ide-suite-local-${mode#--}.log"
    echo "   logs: ${TMPDIR:-/tmp}/ide-suite-{local,relay}-${mode#--}.log"
  fi
done
exit $status
