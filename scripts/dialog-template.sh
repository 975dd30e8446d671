# SPDX-License-Identifier: MIT
# Sourced by the scripts that click KorvaneTest's window: window positions of its controls, read
# from the test dialog's template (test_program/resources/KorvaneTestResources.cpp) in dialog units
# and mapped to pixels with the base units that the window's client size shows.
#
#   dialog_template_load WINDOW   reads the template and WINDOW's size (xdotool's window id)
#   dialog_control_centre TEXT    prints "X Y", the centre of the control whose text is TEXT
#   dialog_empty_point            prints "X Y", a point of the dialog that no control covers
#                                 (the margin right of the controls)
dialog_template_source=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/test_program/resources/KorvaneTestResources.cpp

dialog_template_load() {
  local window=$1 WIDTH HEIGHT X Y SCREEN
  # The test dialog's block: its size line and one line per control.
  dialog_template=$(awk '/^DialogTemplate TestDialogTemplate\(\)/ { inside = 1 } inside && /^}/ { exit } inside' \
                      "$dialog_template_source")
  read -r dialog_cx dialog_cy < <(printf '%s\n' "$dialog_template" |
    sed -n 's/.*t\.cx = \([0-9]*\), t\.cy = \([0-9]*\);.*/\1 \2/p')
  [ -n "${dialog_cx:-}" ] || { echo "dialog-template.sh: no test dialog template in $dialog_template_source" >&2; return 1; }
  eval "$(xdotool getwindowgeometry --shell "$window")"
  # The client is MulDiv(cx, baseX, 4) x MulDiv(cy, baseY, 8): take the base units back, rounded.
  dialog_bx=$(( (WIDTH * 4 + dialog_cx / 2) / dialog_cx ))
  dialog_by=$(( (HEIGHT * 8 + dialog_cy / 2) / dialog_cy ))
}

# Dialog units to pixels as the platform maps them: MulDiv, halves away from zero.
dialog_x() { echo $(( ($1 * dialog_bx * 2 + 4) / 8 )); }
dialog_y() { echo $(( ($1 * dialog_by * 2 + 8) / 16 )); }

dialog_control_centre() {
  local text=$1 line x y cx cy
  line=$(printf '%s\n' "$dialog_template" | grep -F "\"$text\"," | head -n1)
  [ -n "$line" ] || { echo "dialog-template.sh: no control \"$text\" in the test dialog template" >&2; return 1; }
  read -r x y cx cy < <(printf '%s\n' "$line" | sed 's/.*"[^"]*", *\([0-9]*\), *\([0-9]*\), *\([0-9]*\), *\([0-9]*\),.*/\1 \2 \3 \4/')
  echo "$(( $(dialog_x "$x") + $(dialog_x "$cx") / 2 )) $(( $(dialog_y "$y") + $(dialog_y "$cy") / 2 ))"
}

dialog_empty_point() {
  local right
  right=$(printf '%s\n' "$dialog_template" | sed -n 's/.*", *\([0-9]*\), *[0-9]*, *\([0-9]*\), *[0-9]*, 0x.*/\1 \2/p' |
          awk '{ r = $1 + $2; if (r > max) max = r } END { print max }')
  echo "$(dialog_x $(( (right + dialog_cx) / 2 ))) $(dialog_y $(( dialog_cy / 2 )))"
}
