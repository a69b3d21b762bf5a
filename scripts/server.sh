#!/usr/bin/env bash
# Builds the server and starts it in the foreground on port 64211 with a demo
# scratch directory. It asks for the connection password, unless
# KORVID_PASSWORD holds one. Any further arguments go to the server.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh --target korvid >/dev/null
mkdir -p demo/scratch
args=(-scratchdir="$PWD/demo/scratch")
[ -n "${KORVID_PASSWORD+set}" ] && args+=(-password="$KORVID_PASSWORD")
exec build/korvid "${args[@]}" "$@"
