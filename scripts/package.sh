#!/usr/bin/env bash
# Builds the Debian package (build-deb/korvid_*.deb), installs its files into
# a temporary root and checks the layout and the control data.
set -euo pipefail
cd "$(dirname "$0")/.."
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR=1
fi
cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DKORVID_TESTS=OFF -DKORVID_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build build-deb -j "${KORVID_JOBS:-2}" >/dev/null
rm -f build-deb/korvid_*.deb
(cd build-deb && cpack -G DEB >/dev/null)
deb=$(ls build-deb/korvid_*.deb)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$root/DEBIAN"
fail=0
for f in usr/bin/korvid usr/bin/korvidctl usr/lib/systemd/system/korvid.service \
         etc/korvid/korvid.config usr/share/bash-completion/completions/korvidctl \
         usr/share/zsh/vendor-completions/_korvidctl usr/share/man/man1/korvidctl.1 \
         DEBIAN/postinst DEBIAN/prerm DEBIAN/postrm DEBIAN/conffiles; do
  [ -e "$root/$f" ] || { echo "package lacks /$f"; fail=1; }
done
grep -qx /etc/korvid/korvid.config "$root/DEBIAN/conffiles" || { echo "config is no conffile"; fail=1; }
grep -q '^ExecStart=/usr/bin/korvid -config=/etc/korvid/korvid.config' \
  "$root/usr/lib/systemd/system/korvid.service" || { echo "unit does not start /usr/bin/korvid"; fail=1; }
"$root/usr/bin/korvidctl" --version >/dev/null || { echo "packaged korvidctl does not run"; fail=1; }
for b in korvid korvidctl; do
  if readelf -S "$root/usr/bin/$b" | grep -q '\.debug_info'; then
    echo "/usr/bin/$b keeps its debug symbols"; fail=1
  fi
done
if command -v systemd-analyze >/dev/null 2>&1; then
  sed "s|^ExecStart=/usr/bin/korvid|ExecStart=$root/usr/bin/korvid|" \
    "$root/usr/lib/systemd/system/korvid.service" >"$root/korvid.service"
  out=$(systemd-analyze verify --man=no "$root/korvid.service" 2>&1) || fail=1
  [ -z "$out" ] || { echo "$out"; fail=1; }
fi
[ "$fail" -eq 0 ] || exit 1
echo "package $deb: layout checked"
