# SPDX-License-Identifier: MIT
# Sourced by the scripts that click KorvaneTest's window: window positions of its controls, from
# the test dialog's template in dialog units, mapped to pixels with the base units that the
# window's client size shows. The build writes the template from the program's own resources
# (<build>/test_program/dialog-template.txt, by test_program/resources/dialog_template_text.cpp,
# which describes its lines), along with KorvaneTest.
#
#   dialog_template_load BUILD WINDOW   reads BUILD's template and WINDOW's size (xdotool's window id)
#   dialog_control_centre TEXT          prints "X Y", the centre of the control whose text is TEXT
#   dialog_control_rect ID              prints "X Y CX CY", the client pixels of control ID
#   dialog_empty_point                  prints "X Y", a point of the dialog that no control covers
#                                       (the margin right of the controls)

dialog_template_load() {
  local build=$1 window=$2 WIDTH HEIGHT X Y SCREEN
  dialog_template_file=$build/test_program/dialog-template.txt
  [ -s "$dialog_template_file" ] ||
    { echo "dialog-template.sh: no test dialog template $dialog_template_file (built with KorvaneTest)" >&2; return 1; }
  read -r dialog_cx dialog_cy < <(awk -F '\t' '$1 == "dialog" { print $2, $3; exit }' "$dialog_template_file")
  [ -n "${dialog_cx:-}" ] || { echo "dialog-template.sh: no dialog size in $dialog_template_file" >&2; return 1; }
  eval "$(xdotool getwindowgeometry --shell "$window")"
  # The client is MulDiv(cx, baseX, 4) x MulDiv(cy, baseY, 8): take the base units back, rounded.
  dialog_bx=$(( (WIDTH * 4 + dialog_cx / 2) / dialog_cx ))
  dialog_by=$(( (HEIGHT * 8 + dialog_cy / 2) / dialog_cy ))
}

# Dialog units to pixels as the platform maps them: MulDiv, halves away from zero.
dialog_x() { echo $(( ($1 * dialog_bx * 2 + 4) / 8 )); }
dialog_y() { echo $(( ($1 * dialog_by * 2 + 8) / 16 )); }

# dialog_control <field> <value>: "x y cx cy" in dialog units of the first control whose field
# (2: id, 7: text) is value.
dialog_control() {
  awk -F '\t' -v field="$1" -v value="$2" '$1 == "control" && $field == value { print $3, $4, $5, $6; exit }' \
    "$dialog_template_file"
}

dialog_control_centre() {
  local text=$1 x y cx cy
  read -r x y cx cy < <(dialog_control 7 "$text")
  [ -n "${x:-}" ] || { echo "dialog-template.sh: no control \"$text\" in the test dialog template" >&2; return 1; }
  echo "$(( $(dialog_x "$x") + $(dialog_x "$cx") / 2 )) $(( $(dialog_y "$y") + $(dialog_y "$cy") / 2 ))"
}

dialog_control_rect() {
  local id=$1 x y cx cy
  read -r x y cx cy < <(dialog_control 2 "$id")
  [ -n "${x:-}" ] || { echo "dialog-template.sh: no control $id in the test dialog template" >&2; return 1; }
  echo "$(dialog_x "$x") $(dialog_y "$y") $(dialog_x "$cx") $(dialog_y "$cy")"
}

dialog_empty_point() {
  local right
  right=$(awk -F '\t' '$1 == "control" && $3 + $5 > max { max = $3 + $5 } END { print max }' "$dialog_template_file")
  echo "$(dialog_x $(( (right + dialog_cx) / 2 ))) $(dialog_y $(( dialog_cy / 2 )))"
}
