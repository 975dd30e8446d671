#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A recording opened in PulseView, the field's viewer: records channel three of the simulated card
# (its sine) with `korvane stream` into a sigrok session, opens it with `pulseview -i` under Xvfb and
# openbox, and saves a screenshot of the window.
#
#   screenshot-pulseview.sh [OUTPUT.png [SESSION.sr]]
#
# OUTPUT defaults to docs/korvane-pulseview.png. With SESSION that session is shown instead of a new
# recording. KORVANE_BUILD_DIR names the build folder (default: build/). Fails with a message when
# PulseView shows no window or cannot load the session.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KORVANE_BUILD_DIR:-$top/build}
out=${1:-$top/docs/korvane-pulseview.png}
for tool in Xvfb xdotool import pulseview sigrok-cli; do  # import: ImageMagick
  command -v "$tool" >/dev/null || { echo "screenshot-pulseview.sh: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

export KORVANE_XVFB_SCREEN=1024x600x24
. "$top/scripts/xvfb.sh"
xvfb_start_window_manager

session=${2:-}
if [ -z "$session" ]; then
  # 2048 samples: a dozen periods of the simulated card's sine, each sample visible.
  session=$work/korvane-sine.sr
  "$build/bin/korvane_usbfs_host" --cards 1 --pattern sine --pacing -- \
    "$build/bin/korvane" stream --bytes 2048 --samplerate 4.096M -o "$session" >"$work/stream.log"
fi
sigrok-cli -i "$session" --show >"$work/show.log" ||
  { echo "screenshot-pulseview.sh: sigrok-cli cannot open $session" >&2; cat "$work/show.log" >&2; exit 1; }

# PulseView keeps its settings in the home folder: a fresh one, so that no earlier session changes
# the picture.
HOME=$work QT_QPA_PLATFORM=xcb pulseview -i "$session" >"$work/pulseview.log" 2>&1 &
app_pid=$!
if ! window=$(timeout 30 xdotool search --sync --onlyvisible --name 'PulseView' | head -n1) || [ -z "$window" ]; then
  echo "screenshot-pulseview.sh: the PulseView window did not appear" >&2
  cat "$work/pulseview.log" >&2
  exit 1
fi
xdotool windowsize "$window" 100% 100%
# The session loads after the window shows; PulseView logs when it has read all of it.
for _ in $(seq 100); do grep -q 'Acquisition took' "$work/pulseview.log" && break; sleep 0.1; done
grep -q 'Acquisition took' "$work/pulseview.log" ||
  { echo "screenshot-pulseview.sh: PulseView did not load $session" >&2; cat "$work/pulseview.log" >&2; exit 1; }
sleep 1  # the trace is painted after the load
mkdir -p "$(dirname "$out")"
# The title bar, the toolbar and the trace; the empty signal area below them is left out.
import -window root -crop 1024x270+0+0 +repage "$out"
echo "screenshot-pulseview.sh: $out"
