#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds the 32-bit Windows tree into build-win32/ (with its tests) and
# packs dist/korvane-win32.zip and the installer dist/korvane-win32.msi: the test
# program KorvaneTest.exe, Korvane.dll, the command-line tool korvane.exe, the
# simulated card's libusb0.dll and the README for Windows users
# (packaging/win32/files.txt). KORVANE_JOBS: the parallel jobs (default: all cores).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/lib/win32.sh"
"$top/scripts/install-deps.sh"

build=$top/build-win32
win32_configure "$build"
cmake --build "$build" -j "${KORVANE_JOBS:-$(nproc)}"

# dist/korvane-win32.zip and dist/korvane-win32.msi, from the one list packaging/win32/files.txt.
"$top/packaging/win32/pack.sh" "$build" "$top/dist"
for package in zip msi; do
  echo "dist/korvane-win32.$package:"
  awk -v p="$package" '!/^#/ && NF { for (i = 3; i <= NF; ++i) if ($i == p) print "  " $1 }' "$top/packaging/win32/files.txt"
done

# The package as a user unpacks it: korvane.exe beside Korvane.dll and the simulated card's
# libusb0.dll passes its self-test under Wine, in the build's own prefix; no PATH leads to the
# build's DLLs.
check=$(mktemp -d)
trap 'rm -rf "$check"' EXIT
(cd "$check" && cmake -E tar xf "$top/dist/korvane-win32.zip")
cp "$check/simulated-card/libusb0.dll" "$check/"
wine_environment "$build"
(cd "$check" && WINEPATH= wine korvane.exe selftest) || { echo "build-windows.sh: korvane.exe from the package failed its self-test" >&2; exit 1; }
# KorvaneTest.exe from the package needs nothing but the system's DLLs (and Korvane.dll, which it loads):
# the tables its test checks, as the build's cache holds them.
cached() { sed -n "s/^$1:INTERNAL=//p" "$build/CMakeCache.txt"; }
cmake -DOBJDUMP=i686-w64-mingw32-objdump -DDLL="$check/KorvaneTest.exe" -DEXPORTS= \
  "-DIMPORT_DLLS=$(cached KORVANE_TEST_PROGRAM_IMPORTS)" -DSUBSYSTEM_VERSION="$(cached KORVANE_TEST_PROGRAM_SUBSYSTEM_VERSION)" \
  -P "$top/card_library/tests/check_pe_tables.cmake" >/dev/null ||
  { echo "build-windows.sh: KorvaneTest.exe from the package imports a DLL that is not the system's" >&2; exit 1; }
# ... and, started from the unpacked package beside the simulated card's libusb0.dll, acquires: under
# Xvfb and openbox, 查找设备, 打开 and 开关 clicked, the waveform must move (scripts/screenshot.sh).
"$top/scripts/wine-prefix.sh" "$build"
KORVANE_BUILD_DIR=$build KORVANE_ACQUIRE_SECONDS=1 "$top/scripts/screenshot.sh" "$check/running.png" \
  env WINEPATH= KORVANE_SIM_CARDS=1 KORVANE_SIM_PACING=1 wine "$check/KorvaneTest.exe" >/dev/null ||
  { echo "build-windows.sh: KorvaneTest.exe from the package did not acquire from the simulated card" >&2; exit 1; }
echo "KorvaneTest.exe from the package: acquires from the simulated card under Wine"
