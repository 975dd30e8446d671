#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds everything twice (plain, and with AddressSanitizer + UBSan) and the
# 32-bit Windows tree, builds and checks the Debian packages
# (scripts/build-packages.sh), runs the fuzz targets, walks through run.sh on
# a fresh Debian 12 root (scripts/fresh-machine-check.sh), then runs every
# test of the three builds (the Windows ones under Wine). Exits non-zero on
# any failure.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"

jobs=$(nproc)
build() {  # build <folder> <cmake args...>
  local dir=$1; shift
  cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

build "$top/build" -DKORVANE_BUILD_TESTS=ON -DKORVANE_BUILD_BENCH=ON -DKORVANE_BUILD_PYTHON=ON  # run.sh may have turned them off
build "$top/build-asan" -DKORVANE_SANITIZE=ON -DKORVANE_BUILD_BENCH=OFF
"$top/scripts/build-windows.sh"  # build-win32/ and dist/korvane-win32.zip

status=0
echo "== Debian packages: build, lintian, desktop-file-validate, appstreamcli, hardening-check"
"$top/scripts/build-packages.sh" || status=1
echo "== fuzzing (clang, libFuzzer + ASan + UBSan; each target 60 s, a crash fails)"
cmake -S "$top" -B "$top/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DKORVANE_FUZZ=ON -DKORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build "$top/build-fuzz" --target fuzz -j "$jobs" || status=1
echo "== a fresh Debian 12 root: run.sh as a new user meets it (debootstrap; needs root and Debian's archive)"
if [ "$(id -u)" -eq 0 ]; then
  "$top/scripts/fresh-machine-check.sh" || status=1
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
  sudo "$top/scripts/fresh-machine-check.sh" || status=1
else
  echo "SKIPPED: scripts/fresh-machine-check.sh needs root (or sudo without a password)"
fi
# The test runs come last, so that the output ends with their summaries.
echo "== tests (32-bit Windows build, under Wine)"
ctest --test-dir "$top/build-win32" --output-on-failure -j "$jobs" || status=1
echo "== tests (AddressSanitizer + UBSan build)"
ctest --test-dir "$top/build-asan" --output-on-failure -j "$jobs" || status=1
echo "== tests (plain build)"
ctest --test-dir "$top/build" --output-on-failure -j "$jobs" || status=1
exit $status
