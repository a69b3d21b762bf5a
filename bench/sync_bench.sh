#!/usr/bin/env bash
# Sync benchmark: a tree of 2,000 files (mixed sizes, about 200 MB) deployed
# to an empty remote directory, then deployed again after touching 10 files.
# korvidctl against the korvid server and rsync against its own daemon, both
# on loopback, side by side; prints the wall-clock seconds of each step
# (median and best of ROUNDS rounds).
#
#   bench/sync_bench.sh            (FILES, BYTES, ROUNDS from the environment)
set -euo pipefail
cd "$(dirname "$0")/.."
FILES=${FILES:-2000}
BYTES=${BYTES:-200000000}
ROUNDS=${ROUNDS:-3}
BUILD=${BUILD:-build-bench}

cmake -S . -B "$BUILD" -DKORVID_BENCH=ON -DKORVID_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target korvid korvidctl sync_gen >/dev/null

. bench/common.sh
rsync_pid=""
BENCH_ON_EXIT='[ -n "$rsync_pid" ] && { kill "$rsync_pid"; wait "$rsync_pid"; } 2>/dev/null || true'

wait_port() {
  for _ in $(seq 500); do
    (exec 9<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return
    sleep 0.02
  done
  echo "nothing listens on port $1" >&2
  exit 1
}

"$BUILD/bench/sync_gen" "$WORK/src" "$FILES" "$BYTES" >/dev/null
size=$(du -sb "$WORK/src" | cut -f1)

bench_server "$BUILD/korvid"

# rsync's own daemon with a module on a temporary directory.
rport=$(bench_free_port)
mkdir -p "$WORK/rsync-dst"
cat >"$WORK/rsyncd.conf" <<CONF
pid file = $WORK/rsyncd.pid
use chroot = false
uid = $(id -un)
gid = $(id -gn)
[dst]
  path = $WORK/rsync-dst
  read only = false
CONF
rsync --daemon --no-detach --config="$WORK/rsyncd.conf" --address=127.0.0.1 --port="$rport" &
rsync_pid=$!
wait_port "$rport"

export KORVID_PASSWORD=$PASSWORD
ctl=("$BUILD/korvidctl" --port "$PORT" --name bench -q)
declare -A times

run() {  # name command...
  local name=$1 t0 t1
  shift
  t0=$(bench_now)
  "$@" >/dev/null
  t1=$(bench_now)
  times[$name]+="$(awk "BEGIN {print $t1 - $t0}") "
}

for round in $(seq "$ROUNDS"); do
  rm -rf "$WORK/scratch/bench" "$WORK/rsync-dst"/* "$WORK/rsync-dst"/.[!.]* 2>/dev/null || true
  # Same source for every round: drop the 10 touched files' new times.
  sync
  run "korvidctl initial" "${ctl[@]}" sync "$WORK/src" deploy
  run "rsync initial" rsync -a --delete "$WORK/src/" "rsync://127.0.0.1:$rport/dst/"
  # Touch 10 files spread over the tree.
  find "$WORK/src" -type f -name 'file*[05]0.dat' | head -10 | xargs touch
  run "korvidctl re-sync" "${ctl[@]}" sync "$WORK/src" deploy
  run "rsync re-sync" rsync -a --delete "$WORK/src/" "rsync://127.0.0.1:$rport/dst/"
  run "korvidctl no change" "${ctl[@]}" sync "$WORK/src" deploy
  run "rsync no change" rsync -a --delete "$WORK/src/" "rsync://127.0.0.1:$rport/dst/"
  # korvidctl with one session, for comparison.
  rm -rf "$WORK/scratch/bench"
  run "korvidctl initial, 1 session" "${ctl[@]}" sync --jobs 1 "$WORK/src" deploy
done

# Both copies must equal the source.
diff -r "$WORK/src" "$WORK/scratch/bench/deploy" >/dev/null
diff -r "$WORK/src" "$WORK/rsync-dst" >/dev/null

stats() {  # prints "median best" of the numbers given
  printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {printf "%.3f %.3f", a[int((NR+1)/2)], a[1]}'
}
echo "sync of $FILES files, $size bytes, $ROUNDS rounds (seconds, loopback)"
printf '%-32s %10s %10s\n' "step" "median" "best"
for name in "korvidctl initial" "rsync initial" "korvidctl initial, 1 session" \
  "korvidctl re-sync" "rsync re-sync" "korvidctl no change" "rsync no change"; do
  # shellcheck disable=SC2086
  read -r med best <<<"$(stats ${times[$name]})"
  printf '%-32s %10s %10s\n' "$name" "$med" "$best"
done
