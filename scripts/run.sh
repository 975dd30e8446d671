#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds KorvaneTest and the korvane command-line tool, then starts KorvaneTest:
# on the attached Korvane card, or, when none is attached, on the simulated
# card behind the real libusb 0.1 and an emulated usbfs. Without a display it
# runs the program under Xvfb, clicks 查找设备, 打开 and 开关 itself, saves a
# screenshot and ends.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KORVANE_BUILD_DIR:-$top/build}
# Only what running needs: no GoogleTest, no Google Benchmark, no Python module, no tests built.
"$top/scripts/install-deps.sh" --run
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_BUILD_TESTS=OFF -DKORVANE_BUILD_BENCH=OFF \
  -DKORVANE_BUILD_PYTHON=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target KorvaneTest korvane Korvane korvane_usbfs_host virtual_usb \
  device_access_check

bin=$build/bin
# The access check's exit status: 0 a card is attached, 1 one is but this user cannot open it (its
# line says what to do), 2 none is.
access=0
access_line=$("$bin/device_access_check" "$top/udev/61-korvane-plugdev.rules" 2>&1) || access=$?

if [ "$access" != 2 ]; then
  echo "A Korvane card is attached: KorvaneTest runs on it."
  [ "$access" = 0 ] || echo "$access_line" >&2
  launch=("$bin/KorvaneTest")
else
  echo "No Korvane card is attached: KorvaneTest runs on the simulated card (real libusb 0.1 on emulated usbfs)."
  launch=("$bin/korvane_usbfs_host" --cards 1 --pacing -- "$bin/KorvaneTest")
fi

if [ -n "${DISPLAY:-}" ]; then
  # Qt aborts on a display it cannot open: ask the server first (xdpyinfo, from x11-utils).
  if xdpyinfo >/dev/null 2>&1; then
    exec "${launch[@]}"
  fi
  echo "DISPLAY=$DISPLAY names no X server that answers: running under Xvfb and clicking through 查找设备, 打开 and 开关."
else
  echo "There is no display (DISPLAY is not set): running under Xvfb and clicking through 查找设备, 打开 and 开关."
fi
exec "$top/scripts/screenshot.sh" "$build/korvane-test.png" "${launch[@]}"
