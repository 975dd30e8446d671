#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs KorvaneTest in a real X window under Xvfb and openbox, clicks 查找设备, 打开 and 开关 as a
# user would, lets the periodic acquisition run for a few seconds and saves a screenshot of the
# window with its frame and title bar.
#
#   screenshot.sh [OUTPUT.png [COMMAND...]]
#
# OUTPUT defaults to docs/korvane-test.png. COMMAND defaults to the built KorvaneTest on the
# simulated card: the drop-in libusb folder first on the library path, one card, paced reads.
# KORVANE_BUILD_DIR names the build folder (default: build/), whose test dialog template gives the
# controls' places (scripts/dialog-template.sh). KORVANE_ACQUIRE_SECONDS sets the
# wait (3). Fails with a message when the dialog font is missing or when the view does not change
# between two captures, i.e. the acquisition did not start.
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
for tool in Xvfb xdotool xprop xwininfo import fc-list; do
  command -v "$tool" >/dev/null || { echo "screenshot.sh: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
# Another face would change the dialog's size and the picture.
[ -n "$(fc-list 'AR PL UMing CN')" ] ||
  { echo "screenshot.sh: the dialog font AR PL UMing is missing: install the package fonts-arphic-uming" >&2; exit 1; }

. "$top/scripts/xvfb.sh"
. "$top/scripts/dialog-template.sh"
xvfb_start_window_manager

# A real X window: never the offscreen platform, whatever the caller has set.
QT_QPA_PLATFORM=xcb "${launch[@]}" >"$work/app.log" 2>&1 &
app_pid=$!
if ! window=$(timeout 20 xdotool search --sync --onlyvisible --name '^KorvaneTest$' | head -n1) || [ -z "$window" ]; then
  echo "screenshot.sh: the KorvaneTest window did not appear" >&2
  cat "$work/app.log" >&2
  exit 1
fi
sleep 0.5
dialog_template_load "$build" "$window"

click() {  # click <control text>
  local x y
  read -r x y < <(dialog_control_centre "$1")
  xdotool mousemove --window "$window" "$x" "$y" click 1
  sleep 0.3
}
# The client area's place on the screen. (xwininfo's: xdotool's adds the frame's offset once more
# under a reparenting window manager.)
window_origin() {
  X=$(xwininfo -id "$window" | sed -n 's/.*Absolute upper-left X: *//p')
  Y=$(xwininfo -id "$window" | sed -n 's/.*Absolute upper-left Y: *//p')
}
# The view, control 1000 (IDC_VIEW), in client pixels.
read -r view_x view_y view_cx view_cy < <(dialog_control_rect 1000)
view_capture() {  # view_capture <file>
  window_origin
  import -window root -crop "${view_cx}x${view_cy}+$((X + view_x))+$((Y + view_y))" +repage "ppm:$1"
}
click 查找设备
click 打开
click 开关
sleep "$seconds"
view_capture "$work/view1.ppm"
sleep 0.5
view_capture "$work/view2.ppm"
if cmp -s "$work/view1.ppm" "$work/view2.ppm"; then
  echo "screenshot.sh: the waveform did not change in 0.5 s: the acquisition did not start (no card found, or the clicks missed)" >&2
  cat "$work/app.log" >&2
  exit 1
fi

# The window with the frame the window manager drew around it.
eval "$(xdotool getwindowgeometry --shell "$window")"
window_origin
read -r left right top_edge bottom < <(xprop -id "$window" _NET_FRAME_EXTENTS | sed -n 's/.*= *\([0-9]*\), *\([0-9]*\), *\([0-9]*\), *\([0-9]*\).*/\1 \2 \3 \4/p')
mkdir -p "$(dirname "$out")"
import -window root -crop "$((WIDTH + left + right))x$((HEIGHT + top_edge + bottom))+$((X - left))+$((Y - top_edge))" +repage "$out"
kill -0 "$app_pid" 2>/dev/null || { echo "screenshot.sh: KorvaneTest ended early" >&2; cat "$work/app.log" >&2; exit 1; }
echo "Screenshot after ${seconds} s of acquisition: $out"
