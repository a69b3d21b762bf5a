#!/usr/bin/env bash
# Cross-builds the Windows programs with Debian's mingw-w64 compilers.
#   --arch x86_64 (default): build-win64/, korvid.exe, korvidctl.exe and the
#                            test suites; --test runs them under wine (CTest).
#   --arch i686:             build-win32/, the programs only (this machine's
#                            kernel cannot run 32-bit code, so no tests).
# Further arguments go to `cmake --build` (e.g. --target korvid).
set -euo pipefail
cd "$(dirname "$0")/.."
arch=x86_64
test=0
while (($#)); do
  case "$1" in
    --arch) arch="$2"; shift 2 ;;
    --arch=*) arch="${1#--arch=}"; shift ;;
    --test) test=1; shift ;;
    *) break ;;
  esac
done
case "$arch" in
  x86_64) dir=build-win64; args=() ;;
  i686) dir=build-win32; args=(-DKORVID_TESTS=OFF) ;;
  *) echo "build-windows.sh: unknown architecture '$arch' (x86_64 or i686)" >&2; exit 2 ;;
esac
if ((test)) && [ "$arch" != x86_64 ]; then
  echo "build-windows.sh: --test needs --arch x86_64 (32-bit code cannot run here)" >&2
  exit 2
fi
bash scripts/deps.sh --windows
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR=1
fi
# The programs are linked without their debug information (-s): under wine
# a test program starts once per test case, and a 150 MB one takes seconds
# where a 5 MB one takes a fraction of one. (Configure a build of your own
# without -s to debug the Windows programs.)
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/mingw-w64-$arch.cmake" \
  -DCMAKE_EXE_LINKER_FLAGS=-s "${launcher[@]}" "${args[@]}" >/dev/null
cmake --build "$dir" -j "${KORVID_JOBS:-$(nproc)}" "$@"
if ((test)); then
  # One temporary wine prefix for the whole run: made by the first test
  # program (cmake/wine-run.sh), removed with its wine server at the end.
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/korvid-wine.XXXXXX")
  export KORVID_WINEPREFIX="$tmp/prefix"
  trap 'WINEPREFIX="$KORVID_WINEPREFIX" wineserver -k >/dev/null 2>&1 || true; rm -rf "$tmp"' EXIT
  # The prefix is made now, and its wine server kept for the whole run
  # rather than started again after each idle moment between tests.
  WINEPREFIX="$KORVID_WINEPREFIX" WINEDEBUG=-all bash cmake/wine-run.sh "$KORVID_WINEPREFIX" \
    cmd /c exit >/dev/null 2>&1 || true
  (WINEPREFIX="$KORVID_WINEPREFIX" setsid wineserver -p >/dev/null 2>&1 &)
  # Wine's own processes (services, rpcss, the desktop that a new console
  # needs) start when a program first needs them, holding that program's
  # standard output and error, and end with the last program: a test that
  # started one would stay open in CTest's eyes until the whole run ends. A
  # program that idles for the whole run keeps them, and a program in a
  # console of its own starts them now, with nothing open.
  (setsid bash cmake/wine-run.sh "$KORVID_WINEPREFIX" "$dir/tests/win_child.exe" --hang \
    </dev/null >/dev/null 2>&1 &)
  bash cmake/wine-run.sh "$KORVID_WINEPREFIX" cmd /c "start /wait cmd /c exit" \
    </dev/null >/dev/null 2>&1 || true
  (cd "$dir" && ctest --output-on-failure -j "${KORVID_JOBS:-$(nproc)}")
fi
echo "$dir"
