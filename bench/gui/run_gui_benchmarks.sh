#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the three GUI benchmarks, (a) and (c) in a real X window under Xvfb.
#   run_gui_benchmarks.sh ACQUISITION PAINT FIRST_PAINT PROBE VIRTUAL_USB_FOLDER
set -euo pipefail
acquisition=$1 paint=$2 first_paint=$3 probe=$4 usb=$5

. "$(dirname "$0")/../../scripts/xvfb.sh"

echo "== (a) periodic acquisition"
QT_QPA_PLATFORM=xcb LD_LIBRARY_PATH=$usb "$acquisition" 5
echo "== (b) one paint of a 512-sample block"
QT_QPA_PLATFORM=offscreen LD_LIBRARY_PATH=$usb "$paint" --benchmark_min_time=0.5
echo "== (c) process start to first paint"
"$first_paint" "$probe" "$usb" 10
