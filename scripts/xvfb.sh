# SPDX-License-Identifier: MIT
# Sourced by scripts that need an X display of their own: starts Xvfb on a
# free display (KORVANE_XVFB_SCREEN: its size, default 800x480x24), sets DISPLAY, and stops it (and
# removes $work) on exit.
# Callers may set app_pid; that process is ended first. xvfb_start_window_manager starts openbox
# on the display, for windows with a frame, a title bar and the window manager's properties.
work=$(mktemp -d)
xvfb_pid="" app_pid="" wm_pid=""
xvfb_cleanup() {
  local status=$?
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; fi
  if [ -n "$wm_pid" ]; then kill "$wm_pid" 2>/dev/null || true; wait "$wm_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
  exit "$status"
}
trap xvfb_cleanup EXIT

# Xvfb picks a free display itself and writes its number to fd 3.
Xvfb -displayfd 3 -screen 0 "${KORVANE_XVFB_SCREEN:-800x480x24}" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=:$(cat "$work/display")

xvfb_start_window_manager() {
  command -v openbox >/dev/null || { echo "openbox is missing (scripts/install-deps.sh installs it)" >&2; return 1; }
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  wm_pid=$!
  # The window manager is running once it has announced itself on the root window.
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    sleep 0.05
  done
  echo "openbox did not start" >&2
  cat "$work/openbox.log" >&2
  return 1
}
