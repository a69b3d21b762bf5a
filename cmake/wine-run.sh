#!/usr/bin/env bash
# Runs a Windows program of the cross build under wine: the emulator CTest
# and the test discovery put before every .exe.
#   wine-run.sh <default prefix> program.exe [args...]
# The wine prefix is $KORVID_WINEPREFIX when set (scripts/build-windows.sh
# makes a temporary one per test run), else the default one in the build
# tree. Whichever it is, it is made once, under a lock, by the first program
# that needs it; later starts reuse it. Wine's debug output stays off.
set -euo pipefail
default_prefix="$1"
shift
export WINEPREFIX="${KORVID_WINEPREFIX:-$default_prefix}"
export WINEDEBUG=-all
# No desktop integration or mono/gecko prompts in a test prefix.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml,winemenubuilder.exe=}"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wineboot --init >/dev/null 2>&1
      wineserver --wait >/dev/null 2>&1 || true
    fi
  ) 9>"$WINEPREFIX.lock"
fi
exec wine "$@"
