#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds KorvaneTest.exe for 32-bit Windows and starts it under Wine, on the simulated card: the
# stand-in libusb0.dll of the Windows build on the program's PATH, beside Korvane.dll. With a
# display it simply runs; without one it runs under Xvfb and openbox, clicks 查找设备, 打开 and 开关
# itself and saves a screenshot (scripts/screenshot.sh).
#
#   run-win32.sh [OUTPUT.png]    OUTPUT defaults to build-win32/korvane-test-win32.png (the picture of
#                                docs/windows.md is docs/korvane-test-win32.png: name it to refresh it)
#
# The Wine prefix is build-win32/wineprefix, the one the Windows tests use (scripts/wine-prefix.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/lib/win32.sh"
build=${KORVANE_WIN32_BUILD_DIR:-$top/build-win32}
"$top/scripts/install-deps.sh"
win32_configure "$build"
targets=(KorvaneTest)
for target in Korvane virtual_usb; do  # the library and the simulated card, where the tree builds them
  # "... name" in a Makefile tree's list of targets, "name: phony" in a Ninja tree's. grep reads the
  # whole list (no -q): the list's writer would otherwise fail on the closed pipe, and so the test.
  cmake --build "$build" --target help | grep -E "^(\.\.\. )?$target(:|\$)" >/dev/null && targets+=("$target")
done
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

wine_prefix_ready "$build"
wine_environment --simulated-card "$build"
launch=(env KORVANE_SIM_CARDS=1 KORVANE_SIM_PACING=1 wine "$build/bin/KorvaneTest.exe")
trap 'wineserver -k 2>/dev/null || true' EXIT

if [ -n "${DISPLAY:-}" ] && [ $# -eq 0 ]; then
  "${launch[@]}"
else
  KORVANE_BUILD_DIR=$build "$top/scripts/screenshot.sh" "${1:-$build/korvane-test-win32.png}" "${launch[@]}"
fi
