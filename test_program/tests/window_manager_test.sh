#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# window_manager_test.sh BUILD_DIR: KorvaneTest under a real window manager (openbox on Xvfb).
# The main dialog must be a normal top-level window with a taskbar entry of its own (in
# _NET_CLIENT_LIST, window type normal, not skip-taskbar, owned by no window), with its title and
# icon; the About box and the message box must be transient for it. Exits 77 (skipped) when the X
# tools are missing.
set -euo pipefail
build=$1
top=$(cd "$(dirname "$0")/../.." && pwd)
for tool in Xvfb openbox xdotool xprop wmctrl; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing (scripts/install-deps.sh installs it)"; exit 77; }
done
. "$top/scripts/xvfb.sh"
. "$top/scripts/dialog-template.sh"
xvfb_start_window_manager

failures=0
check() {  # check <what> <command...>: the command must succeed
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
prop() { xprop -id "$1" "$2" 2>/dev/null; }
transient_for() { prop "$1" WM_TRANSIENT_FOR | sed -n 's/.*window id # \(0x[0-9a-f]*\).*/\1/p'; }
hex() { printf '0x%x' "$1"; }
# Waits for a visible window named <regex> other than the main window; prints its id.
wait_other_window() {
  local name=$1 id
  for _ in $(seq 100); do
    for id in $(xdotool search --onlyvisible --name "$name" 2>/dev/null); do
      [ "$id" != "$main" ] && { echo "$id"; return 0; }
    done
    sleep 0.1
  done
  return 1
}
gone() { ! xdotool search --onlyvisible --name "$1" 2>/dev/null | grep -qx "$2"; }
# check_box <what> <name regex> <key> <opened>: the box named <regex> that has just been asked for
# opens (<opened>), is transient for the main window and closes on <key>.
check_box() {
  local what=$1 name=$2 key=$3 opened=$4 box
  if box=$(wait_other_window "$name"); then
    check "$what transient for the main window" test "$(transient_for "$box")" = "$main_hex"
    xdotool windowactivate --sync "$box" key "$key"
    sleep 0.5
    check "$what closed by $key" gone "$name" "$box"
  else
    check "$opened" false
  fi
}

# No card on the bus, so 查找设备 answers with the message box.
LD_LIBRARY_PATH=$build/virtual_usb_lib KORVANE_SIM_CARDS=0 QT_QPA_PLATFORM=xcb "$build/bin/KorvaneTest" \
  >"$work/app.log" 2>&1 &
app_pid=$!
main=$(timeout 20 xdotool search --sync --onlyvisible --name '^KorvaneTest$' | head -n1) ||
  { echo "the KorvaneTest window did not appear"; cat "$work/app.log"; exit 1; }
sleep 0.5
main_hex=$(hex "$main")

check "main window in _NET_CLIENT_LIST" sh -c "xprop -root _NET_CLIENT_LIST | grep -qw $main_hex"
check "main window listed by wmctrl" sh -c "wmctrl -l | grep -q '^0x0*${main_hex#0x} .* KorvaneTest$'"
check "main window of type normal" sh -c "xprop -id $main _NET_WM_WINDOW_TYPE | grep -q '= _NET_WM_WINDOW_TYPE_NORMAL$'"
check "main window not skip-taskbar" sh -c "! xprop -id $main _NET_WM_STATE | grep -q SKIP_TASKBAR"
check "main window owned by no window" test -z "$(transient_for "$main")"
check "main window titled KorvaneTest" sh -c "xprop -id $main _NET_WM_NAME | grep -q '= \"KorvaneTest\"$'"
check "main window has its icon" sh -c "xprop -id $main _NET_WM_ICON | grep -q 'Icon (32 x 32)'"
check "main window framed by the window manager" sh -c "xprop -id $main _NET_FRAME_EXTENTS | grep -q '= '"

dialog_template_load "$build" "$main"

# The About box, from the system menu that a right click on the dialog's empty area opens.
read -r x y < <(dialog_empty_point)
xdotool windowactivate --sync "$main" mousemove --window "$main" "$x" "$y" click 3
sleep 0.5
xdotool key a
check_box "About box" '^关于 KorvaneTest$' Escape "About box opened from the system menu"

# The message box of 查找设备.
read -r x y < <(dialog_control_centre 查找设备)
xdotool windowactivate --sync "$main" mousemove --window "$main" "$x" "$y" click 1
check_box "message box" '^KorvaneTest$' Return "message box shown by 查找设备 without a card"
check "main window still open" kill -0 "$app_pid"

[ "$failures" = 0 ] || { cat "$work/app.log"; exit 1; }
