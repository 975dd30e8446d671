#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs KorvaneTest in a real X window under Xvfb, clicks 查找设备, 打开 and
# 开关 as a user would, lets the periodic acquisition run for a few seconds
# and saves a screenshot of the window.
#
#   screenshot.sh [OUTPUT.png [COMMAND...]]
#
# OUTPUT defaults to docs/korvane-test.png. COMMAND defaults to the built
# KorvaneTest on the simulated card: the drop-in libusb folder first on the
# library path, one card, paced reads. KORVANE_BUILD_DIR names the build
# folder (default: build/). KORVANE_ACQUIRE_SECONDS sets the wait (3).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KORVANE_BUILD_DIR:-$top/build}
out=${1:-$top/docs/korvane-test.png}
[ $# -gt 0 ] && shift
if [ $# -gt 0 ]; then
  launch=("$@")
else
  launch=(env "LD_LIBRARY_PATH=$build/virtual_usb_lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
          KORVANE_SIM_CARDS=1 KORVANE_SIM_PACING=1 "$build/bin/KorvaneTest")
fi
seconds=${KORVANE_ACQUIRE_SECONDS:-3}
for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "screenshot.sh: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

. "$top/scripts/xvfb.sh"

# A real X window: never the offscreen platform, whatever the caller has set.
QT_QPA_PLATFORM=xcb "${launch[@]}" >"$work/app.log" 2>&1 &
app_pid=$!
if ! window=$(timeout 20 xdotool search --sync --onlyvisible --name '^KorvaneTest$' | head -n1) || [ -z "$window" ]; then
  echo "screenshot.sh: the KorvaneTest window did not appear" >&2
  cat "$work/app.log" >&2
  exit 1
fi

# Control centres in window pixels, from template 102 in dialog units with
# the dialog font's base units 6 x 12 (x * 6 / 4, y * 12 / 8, halves up):
# 查找设备 (357,7), 打开 (357,45), 开关 (357,151), each 50 x 14.
click() {  # click <x> <y>
  xdotool mousemove --window "$window" "$1" "$2" click 1
  sleep 0.3
}
sleep 0.5
click 573 21    # 查找设备
click 573 78    # 打开
click 573 237   # 开关
sleep "$seconds"

mkdir -p "$(dirname "$out")"
eval "$(xdotool getwindowgeometry --shell "$window")"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out"
kill -0 "$app_pid" 2>/dev/null || { echo "screenshot.sh: KorvaneTest ended early" >&2; cat "$work/app.log" >&2; exit 1; }
echo "Screenshot after ${seconds} s of acquisition: $out"
