#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# --windows adds what the Windows cross build needs.
set -euo pipefail
pkgs=(g++ cmake make pkg-config nlohmann-json3-dev libssl-dev libcli11-dev libgtest-dev
      libgmock-dev libbenchmark-dev gdb rsync dpkg-dev systemd ccache)
if [ "${1:-}" = "--windows" ]; then
  # scripts/build-windows.sh: mingw-w64 with the POSIX thread model,
  # GoogleTest's sources for the cross compiler, and wine to run the Windows
  # test suites.
  pkgs+=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix googletest wine64)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
