#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the five Debian packages (libkorvane1, libkorvane-dev, korvane-test, korvane-sim, python3-korvane) with
# dpkg-buildpackage from a clean copy of this tree, checks them, and leaves them in dist/.
#   build-packages.sh            build into dist/ and check
#   build-packages.sh --check    only check the packages already in dist/
# The checks: lintian (no error, no warning), desktop-file-validate on the desktop entry and
# appstreamcli on the AppStream metadata, both as installed by korvane-test, and hardening-check
# (cmake/check_hardening.sh) on every program and library the packages hold.
# KORVANE_DIST_DIR names another folder than dist/; KORVANE_JOBS the parallel jobs (default: all cores).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dist=${KORVANE_DIST_DIR:-$top/dist}

build() {
  "$top/scripts/install-deps.sh"
  local version
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  version=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
  # dpkg-buildpackage writes the packages beside the source folder, and a build folder left in the
  # tree would be packed into the source: build from a copy of the tracked and new files alone.
  local src=$work/korvane-$version
  mkdir -p "$src"
  if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$top" && git ls-files -z --cached --others --exclude-standard |
       while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
       tar --null -T - -cf -) | tar -xf - -C "$src"
  else
    (cd "$top" && tar --exclude='./build*' --exclude=./dist -cf - .) | tar -xf - -C "$src"
  fi
  # The stripped binaries are the product; their detached debug symbols are not wanted here.
  (cd "$src" && DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }noautodbgsym" \
     dpkg-buildpackage -b -us -uc -j"${KORVANE_JOBS:-$(nproc)}" >"$work/build.log" 2>&1) || {
    tail -n 60 "$work/build.log" >&2
    echo "build-packages.sh: dpkg-buildpackage failed (log above)" >&2
    exit 1
  }
  # dist/ holds the Windows package too: remove only what this script puts there.
  mkdir -p "$dist"
  rm -f "$dist"/*.deb "$dist"/*.changes "$dist"/*.buildinfo
  cp "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo "$dist"/
  ls "$dist"/*.deb
}

# holds <package> <glob...>: the package exists and holds a file matching each glob.
holds() {
  local pkg=$1 deb files glob f found missing=0
  shift
  deb=$(ls "$dist/${pkg}_"*.deb 2>/dev/null | head -n1)
  [ -n "$deb" ] || { echo "build-packages.sh: no $pkg package in $dist" >&2; return 1; }
  files=$(dpkg-deb -c "$deb" | awk '{ print substr($6, 2) }')
  for glob in "$@"; do
    found=0
    while IFS= read -r f; do
      # shellcheck disable=SC2053  # the right side is a pattern
      [[ $f == $glob ]] && { found=1; break; }
    done <<<"$files"
    [ $found = 1 ] || { echo "build-packages.sh: $pkg holds no $glob" >&2; missing=1; }
  done
  return $missing
}

check() {
  local status=0 deb
  echo "== contents"
  holds libkorvane1 '/usr/lib/*/libKorvane.so.1' /usr/lib/udev/rules.d/60-korvane.rules \
    /usr/lib/udev/rules.d/61-korvane-uaccess.rules /usr/share/korvane/udev/61-korvane-plugdev.rules \
    /usr/share/korvane/device-access-check '/usr/lib/*/korvane/device_access_check' || status=1
  holds libkorvane-dev /usr/include/korvane/Korvane.h /usr/include/korvane/korvane_exports.h '/usr/lib/*/libKorvane.so' \
    '/usr/lib/*/pkgconfig/korvane.pc' '/usr/lib/*/cmake/Korvane/KorvaneConfig.cmake' || status=1
  holds korvane-test /usr/bin/KorvaneTest /usr/share/applications/KorvaneTest.desktop '/usr/share/metainfo/*.metainfo.xml' \
    /usr/share/icons/hicolor/{16x16,32x32,48x48,64x64,128x128}/apps/KorvaneTest.png \
    /usr/share/icons/hicolor/scalable/apps/KorvaneTest.svg /usr/share/man/man1/KorvaneTest.1.gz \
    /usr/bin/korvane /usr/share/man/man1/korvane.1.gz || status=1
  holds korvane-sim /usr/bin/korvane-sim '/usr/lib/*/korvane-sim/libusb-0.1.so.4' \
    '/usr/lib/*/korvane-sim/libkorvane_usbfs_event_sockets.so' /usr/share/man/man1/korvane-sim.1.gz || status=1
  holds python3-korvane /usr/lib/python3/dist-packages/korvane/__init__.py /usr/lib/python3/dist-packages/korvane/testing.py \
    /usr/lib/python3/dist-packages/korvane/sim_control.py \
    '/usr/lib/python3/dist-packages/korvane/_korvane.cpython-3*.so' /usr/lib/python3/dist-packages/korvane/__init__.pyi \
    '/usr/lib/python3/dist-packages/korvane-*.dist-info/entry_points.txt' || status=1
  for deb in "$dist"/korvane-test_*.deb; do
    dpkg-deb -f "$deb" Depends | grep -q 'fonts-arphic-uming' ||
      { echo "build-packages.sh: korvane-test does not depend on fonts-arphic-uming" >&2; status=1; }
  done
  [ $status = 0 ] && echo "every package holds its files"
  echo "== lintian"
  lintian --fail-on error,warning --display-info "$dist"/*.changes || status=1
  local tree
  tree=$(mktemp -d)
  for deb in "$dist"/*.deb; do dpkg-deb -x "$deb" "$tree"; done
  echo "== desktop-file-validate"
  for f in "$tree"/usr/share/applications/*.desktop; do desktop-file-validate "$f" || status=1; done
  echo "== appstreamcli validate --pedantic"
  # With its network checks: any address put into the metadata must answer.
  for f in "$tree"/usr/share/metainfo/*.xml; do appstreamcli validate --pedantic "$f" || status=1; done
  echo "== hardening-check"
  # Debian 12 builds without -fcf-protection (as the build tree's test).
  "$top/cmake/check_hardening.sh" "$tree" --nocfprotection || status=1
  rm -rf "$tree"
  return $status
}

[ "${1:-}" = --check ] || build
check
