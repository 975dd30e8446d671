#!/usr/bin/env bash
# Runs the three GUI benchmarks, (a) and (c) in a real X window under Xvfb.
#   run_gui_benchmarks.sh ACQUISITION PAINT FIRST_PAINT PROBE VIRTUAL_USB_FOLDER
set -euo pipefail
acquisition=$1 paint=$2 first_paint=$3 probe=$4 usb=$5

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  local status=$?
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 800x480x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
display=:$(cat "$work/display")

echo "== (a) periodic acquisition"
DISPLAY=$display QT_QPA_PLATFORM=xcb LD_LIBRARY_PATH=$usb "$acquisition" 5
echo "== (b) one paint of a 512-sample block"
QT_QPA_PLATFORM=offscreen LD_LIBRARY_PATH=$usb "$paint" --benchmark_min_time=0.5
echo "== (c) process start to first paint"
DISPLAY=$display "$first_paint" "$probe" "$usb" 10
