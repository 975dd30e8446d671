#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# on_simulated_card_test.sh BUILD_DIR: KorvaneTest.exe under Wine, beside Korvane.dll, with the
# stand-in libusb0.dll on its PATH: scripts/screenshot.sh clicks 查找设备, 打开 and 开关 in a window
# under openbox and fails unless the waveform moves. Without the stand-in (no card, KORVANE_SIM_CARDS=0)
# the acquisition cannot start and screenshot.sh must say so. Wine's environment, the stand-in's
# folder on WINEPATH included, comes from the caller (scripts/wine-env.sh --simulated-card).
set -uo pipefail
build=$1
. "$(dirname "$0")/../screenshot_cases.sh"
export KORVANE_BUILD_DIR=$build

screenshot_acquires "KorvaneTest.exe acquires from the simulated card through Korvane.dll" \
  "no running acquisition under Wine" env KORVANE_SIM_CARDS=1 KORVANE_SIM_PACING=1 wine "$build/bin/KorvaneTest.exe"
screenshot_refuses_still env KORVANE_SIM_CARDS=0 wine "$build/bin/KorvaneTest.exe"
exit $status
