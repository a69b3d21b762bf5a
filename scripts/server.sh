#!/usr/bin/env bash
# Builds the server and starts it in the foreground with a demo scratch
# directory. The password comes from KORVID_PASSWORD (default "demo"); any
# further arguments go to the server.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh --target korvid korvidctl >/dev/null
mkdir -p demo/scratch
exec build/korvid -scratchdir="$PWD/demo/scratch" -password="${KORVID_PASSWORD:-demo}" "$@"
