#!/usr/bin/env bash
# korvidctl put and get of a large file through the server against the plain
# copy a user compares them with (bench/plain_copy: 1 MiB buffers, loopback,
# TCP_NODELAY, receiver writing into a file on the same disk), ROUNDS rounds
# alternating which goes first; prints every run, the median time of each and
# the median ratio of throughputs (korvidctl / plain), the server's resident
# memory before, at its peak and after, then the listing of a large directory.
#
#   bench/run_files.sh [build-dir] [size-MiB] [files]
#   (ROUNDS, SETTLE and PLAIN_FLAGS from the environment)
set -euo pipefail
BUILD=${1:-build}
SIZE=${2:-1024}
FILES=${3:-100000}
ROUNDS=${ROUNDS:-5}
PLAIN_FLAGS=${PLAIN_FLAGS---fill}  # empty: the receiver writes each read as it comes
# Seconds of quiet after the sync before each timed run: a virtual disk may
# still be flushing the previous run's gigabyte below the guest, which slows
# whichever run comes next.
SETTLE=${SETTLE:-3}
CTL=$BUILD/korvidctl
PLAIN=$BUILD/bench/plain_copy
. "$(dirname "$0")/common.sh"
bench_server "$BUILD/korvid"
SCRATCH=$WORK/scratch
mkdir -p "$WORK/local"
export KORVID_PASSWORD=$PASSWORD

ctl=("$CTL" --port "$PORT" --name bench -q)
src=$WORK/local/source.bin
head -c "$((SIZE << 20))" /dev/urandom >"$src"
remote=$SCRATCH/bench/up/source.bin
mem() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$SERVER_PID/status"; }
declare -A times cpus
# CPU seconds (user + system) the server has used so far.
server_cpu() { awk -v hz="$(getconf CLK_TCK)" '{print ($14 + $15) / hz}' "/proc/$SERVER_PID/stat"; }
timed() {  # name command...: runs it after a sync; adds its seconds and the CPU
  # seconds of it and the server to times[name] and cpus[name]
  local name=$1 t0 t1 s0 s1
  shift
  sync
  sleep "$SETTLE"
  s0=$(server_cpu)
  t0=$(bench_now)
  /usr/bin/time -f "%U %S" -o "$WORK/cpu" "$@" >/dev/null
  t1=$(bench_now)
  s1=$(server_cpu)
  times[$name]+="$(awk "BEGIN {print $t1 - $t0}") "
  cpus[$name]+="$(awk -v d="$(awk "BEGIN {print $s1 - $s0}")" '{print $1 + $2 + d}' "$WORK/cpu") "
}
plain_put() { timed "plain put" "$PLAIN" "$src" "$SCRATCH/plain.bin" $PLAIN_FLAGS; rm -f "$SCRATCH/plain.bin"; }
plain_get() { timed "plain get" "$PLAIN" "$remote" "$WORK/local/plain.bin" $PLAIN_FLAGS; rm -f "$WORK/local/plain.bin"; }
ctl_put() { timed "korvidctl put" "${ctl[@]}" put "$src" up/; }
ctl_get() {
  timed "korvidctl get" "${ctl[@]}" get up/source.bin "$WORK/local/got.bin"
  cmp -s "$src" "$WORK/local/got.bin" || { echo "korvidctl get delivered other bytes" >&2; exit 1; }
  rm -f "$WORK/local/got.bin"
}

"${ctl[@]}" ls >/dev/null  # the session directory exists before the idle figure
rss_before=$(mem VmRSS)
for round in $(seq "$ROUNDS"); do
  if [ $((round % 2)) -eq 1 ]; then
    plain_put; ctl_put; plain_get; ctl_get
  else
    ctl_put; plain_put; ctl_get; plain_get
  fi
  cmp -s "$src" "$remote" || { echo "korvidctl put delivered other bytes" >&2; exit 1; }
  rm -f "$remote"
done
rss_peak=$(mem VmHWM)
rss_after=$(mem VmRSS)

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# Median over the rounds of plain time / korvidctl time (the throughput ratio).
ratio() {  # plain-times ctl-times
  local -a p=($1) c=($2) r=()
  for k in "${!p[@]}"; do r+=("$(awk "BEGIN {print ${p[$k]} / ${c[$k]}}")"); done
  median "${r[@]}"
}
load=$(cut -d' ' -f1-3 /proc/loadavg)
echo "$SIZE MiB, $ROUNDS rounds alternating, plain copy ${PLAIN_FLAGS:-(write as read)}," \
  "$SETTLE s settle, load $load"
printf '%-16s %-44s %8s %10s %8s\n' "transfer" "runs (s)" "median" "MiB/s" "CPU s"
for name in "korvidctl put" "plain put" "korvidctl get" "plain get"; do
  # shellcheck disable=SC2086
  med=$(median ${times[$name]})
  # shellcheck disable=SC2086
  printf '%-16s %-44s %8.2f %10.0f %8.2f\n' "$name" "${times[$name]}" "$med" \
    "$(awk "BEGIN {print $SIZE / $med}")" "$(median ${cpus[$name]})"
done
echo "(CPU s: median user + system seconds of the client or plain copy, and of the server)"
printf 'put: median ratio %.2f of plain throughput\n' "$(ratio "${times[plain put]}" "${times[korvidctl put]}")"
printf 'get: median ratio %.2f of plain throughput\n' "$(ratio "${times[plain get]}" "${times[korvidctl get]}")"
printf 'server VmRSS: before %d KiB, peak %d KiB (+%d), after %d KiB\n' "$rss_before" "$rss_peak" \
  "$((rss_peak - rss_before))" "$rss_after"
echo

"$BUILD/bench/file_bench" --port "$PORT" --password "$KORVID_PASSWORD" --pid "$SERVER_PID" \
  --scratch "$SCRATCH" --files "$FILES"
