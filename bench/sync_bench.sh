#!/usr/bin/env bash
# Sync benchmark: a tree of 2,000 files (mixed sizes, about 200 MB) deployed
# to an empty remote directory, then deployed again after touching 10 files.
# korvidctl against the korvid server and rsync against its own daemon, both
# on loopback, side by side, the order alternating from round to round;
# prints the wall-clock seconds of each step (median and best of ROUNDS
# rounds), the median ratio korvidctl / rsync, and the median CPU seconds of
# client and server together (rsync: client and daemon with its children).
#
#   bench/sync_bench.sh    (FILES, BYTES, ROUNDS, BUILD, SKIP_BUILD from the environment)
set -euo pipefail
cd "$(dirname "$0")/.."
FILES=${FILES:-2000}
BYTES=${BYTES:-200000000}
ROUNDS=${ROUNDS:-3}
BUILD=${BUILD:-build-bench}

# A build tree that exists keeps its options (the developer's build/ its
# tests); SKIP_BUILD=1 takes the programs in BUILD as they are (an older
# build kept for a before/after comparison).
if [ -z "${SKIP_BUILD:-}" ]; then
  if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    cmake -S . -B "$BUILD" -DKORVID_BENCH=ON -DKORVID_TESTS=OFF >/dev/null
  fi
  cmake --build "$BUILD" -j "$(nproc)" --target korvid korvidctl sync_gen >/dev/null
fi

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

# CPU seconds (user + system) of the server, and of the rsync daemon with
# the children it has reaped (one per connection).
server_cpu() { awk -v hz="$(getconf CLK_TCK)" '{print ($14 + $15) / hz}' "/proc/$SERVER_PID/stat"; }
rsyncd_cpu() {
  # A connection's child counts once the daemon has reaped it.
  for _ in $(seq 200); do
    pgrep -P "$rsync_pid" >/dev/null || break
    sleep 0.01
  done
  awk -v hz="$(getconf CLK_TCK)" '{print ($14 + $15 + $16 + $17) / hz}' "/proc/$rsync_pid/stat"
}
declare -A cpus

run() {  # name server-cpu-function command...
  local name=$1 cpu=$2 t0 t1 s0 s1
  shift 2
  s0=$($cpu)
  t0=$(bench_now)
  /usr/bin/time -f "%U %S" -o "$WORK/cpu" "$@" >/dev/null
  t1=$(bench_now)
  s1=$($cpu)
  times[$name]+="$(awk "BEGIN {print $t1 - $t0}") "
  cpus[$name]+="$(awk -v d="$(awk "BEGIN {print $s1 - $s0}")" '{print $1 + $2 + d}' "$WORK/cpu") "
}
ctl_step() { run "korvidctl $1" server_cpu "${ctl[@]}" sync "$WORK/src" deploy; }
rsync_step() {
  run "rsync $1" rsyncd_cpu rsync -a --delete "$WORK/src/" "rsync://127.0.0.1:$rport/dst/"
}
step() {  # name round: both, in the order of the round
  if [ $(($2 % 2)) -eq 1 ]; then
    ctl_step "$1"
    rsync_step "$1"
  else
    rsync_step "$1"
    ctl_step "$1"
  fi
}

for round in $(seq "$ROUNDS"); do
  rm -rf "$WORK/scratch/bench" "$WORK/rsync-dst"/* "$WORK/rsync-dst"/.[!.]* 2>/dev/null || true
  # Same source for every round: drop the 10 touched files' new times.
  sync
  step initial "$round"
  # Touch 10 files spread over the tree.
  find "$WORK/src" -type f -name 'file*[05]0.dat' | head -10 | xargs touch
  step re-sync "$round"
  step "no change" "$round"
  # korvidctl with one session, for comparison.
  rm -rf "$WORK/scratch/bench"
  run "korvidctl initial, 1 session" server_cpu "${ctl[@]}" sync --jobs 1 "$WORK/src" deploy
done

# Both copies must equal the source.
diff -r "$WORK/src" "$WORK/scratch/bench/deploy" >/dev/null
diff -r "$WORK/src" "$WORK/rsync-dst" >/dev/null

stats() {  # prints "median best" of the numbers given
  printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {printf "%.3f %.3f", a[int((NR+1)/2)], a[1]}'
}
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# Median over the rounds of korvidctl time / rsync time.
ratio() {  # ctl-times rsync-times
  local -a c=($1) r=($2) q=()
  for k in "${!c[@]}"; do q+=("$(awk "BEGIN {print ${c[$k]} / ${r[$k]}}")"); done
  median "${q[@]}"
}
echo "sync of $FILES files, $size bytes, $ROUNDS rounds (seconds, loopback)," \
  "load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-32s %10s %10s %8s\n' "step" "median" "best" "CPU s"
for name in "korvidctl initial" "rsync initial" "korvidctl initial, 1 session" \
  "korvidctl re-sync" "rsync re-sync" "korvidctl no change" "rsync no change"; do
  # shellcheck disable=SC2086
  read -r med best <<<"$(stats ${times[$name]})"
  # shellcheck disable=SC2086
  printf '%-32s %10s %10s %8.2f\n' "$name" "$med" "$best" "$(median ${cpus[$name]})"
done
echo "(CPU s: median user + system seconds of client and server together)"
for s in initial re-sync "no change"; do
  printf 'korvidctl / rsync time, %-10s median ratio %.2f\n' "$s:" \
    "$(ratio "${times[korvidctl $s]}" "${times[rsync $s]}")"
done
