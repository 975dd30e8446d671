#!/bin/sh
# SPDX-License-Identifier: MIT
# installed_selftest_test.sh BUILD_DIR: installs the library, korvane-test and korvane-sim components from
# BUILD_DIR under a temporary prefix and runs the installed korvane's selftest on the installed
# korvane-sim's simulated card. It finds libKorvane.so.1 through its RUNPATH, in <prefix>/<libdir>.
set -eu
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
for component in libkorvane1 korvane-test korvane-sim; do
  cmake --install "$build" --prefix "$prefix" --component "$component" >/dev/null
done
[ -f "$prefix/share/man/man1/korvane.1" ] || { echo "installed_selftest: korvane.1 is not installed" >&2; exit 1; }
"$prefix/bin/korvane-sim" --cards 1 -- "$prefix/bin/korvane" selftest
