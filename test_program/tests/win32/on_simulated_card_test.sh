#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# on_simulated_card_test.sh BUILD_DIR: KorvaneTest.exe under Wine, beside Korvane.dll, with the
# stand-in libusb0.dll on its PATH: scripts/screenshot.sh clicks 查找设备, 打开 and 开关 in a window
# under openbox and fails unless the waveform moves. Without the stand-in (no card, KORVANE_SIM_CARDS=0)
# the acquisition cannot start and screenshot.sh must say so. WINEPREFIX comes from the caller.
set -uo pipefail
build=$1
top=$(cd "$(dirname "$0")/../../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KORVANE_ACQUIRE_SECONDS=1
export WINEPATH="Z:${build//\//\\}\\bin\\simulated-card"
status=0

if "$top/scripts/screenshot.sh" "$work/running.png" env KORVANE_SIM_CARDS=1 KORVANE_SIM_PACING=1 \
     wine "$build/bin/KorvaneTest.exe" >"$work/out" 2>&1 && [ -s "$work/running.png" ]; then
  echo "ok: KorvaneTest.exe acquires from the simulated card through Korvane.dll"
else
  echo "FAILED: no running acquisition under Wine:"; cat "$work/out"; status=1
fi

if "$top/scripts/screenshot.sh" "$work/still.png" env KORVANE_SIM_CARDS=0 wine "$build/bin/KorvaneTest.exe" \
     >"$work/out" 2>&1; then
  echo "FAILED: a running acquisition without a card"; status=1
elif grep -q 'the acquisition did not start' "$work/out"; then
  echo "ok: without a card: $(grep 'did not start' "$work/out")"
else
  echo "FAILED: without a card, not the expected message:"; cat "$work/out"; status=1
fi
exit $status
