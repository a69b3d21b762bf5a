#!/usr/bin/env bash
# Builds the server and the client and starts the server in the foreground on
# port 64211 with a demo scratch directory (demo/scratch). The connection
# password is the setting KORVID_PASSWORD (default "demo"); it reaches the
# server through a configuration file only its owner can read, never through
# the command line, where other users could see it. It listens on the
# loopback address only unless KORVID_BIND names another (KORVID_BIND= for
# every address). Further arguments go to the server and win over these.
set -euo pipefail
cd "$(dirname "$0")/.."
# The build's steps show (a first build takes minutes), on standard error so
# that the server's own start lines stay alone on standard output.
echo "server.sh: building korvid and korvidctl..." >&2
bash scripts/build.sh --target korvid korvidctl >&2
echo "server.sh: build done, starting the server" >&2
mkdir -p demo/scratch
config=demo/korvid.config
(umask 077 && printf 'password=%s\n' "${KORVID_PASSWORD:-demo}" > "$config")
# The server takes the first value given for a setting: "$@" comes first.
exec build/korvid "$@" -bind="${KORVID_BIND-127.0.0.1}" -scratchdir="$PWD/demo/scratch" \
  -config="$PWD/$config"
