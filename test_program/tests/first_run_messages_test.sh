#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# first_run_messages_test.sh BUILD_DIR: what KorvaneTest writes on stderr at start, as a new user
# meets it. Each case runs the program offscreen for two seconds and compares its standard error
# with one expected line (or none):
#   everything in place                       nothing
#   libKorvane.so.1 not beside the program    the loader's reason
#   no font for 宋体 (an empty font set)       the package that provides it
set -uo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if /sbin/ldconfig -p 2>/dev/null | grep -q 'libKorvane\.so\.1 '; then
  echo "skipped: libKorvane.so.1 is installed on this machine, so the program always finds it"
  exit 77
fi

# Qt's own note about a missing runtime folder is not ours to test.
mkdir -m 700 "$work/runtime"
mkdir -p "$work/alone" "$work/no-fonts"
cp "$build/bin/KorvaneTest" "$work/alone/"
cat >"$work/fonts.conf" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig><dir>$work/no-fonts</dir><cachedir>$work/cache</cachedir></fontconfig>
CONF

failures=0
run_case() {  # run_case <name> <expected line regex or ""> <env assignments...> -- <program>
  local name=$1 expected=$2
  shift 2
  local env=()
  while [ "$1" != -- ]; do env+=("$1"); shift; done
  shift
  env XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen "${env[@]}" timeout 2 "$@" >/dev/null 2>"$work/err"
  local lines
  lines=$(grep -c . "$work/err")
  if [ -z "$expected" ] && [ "$lines" = 0 ]; then
    echo "ok: $name: no message"
  elif [ -n "$expected" ] && [ "$lines" = 1 ] && grep -Eq -- "$expected" "$work/err"; then
    echo "ok: $name: $(cat "$work/err")"
  else
    echo "FAILED: $name: expected ${expected:-nothing} on stderr, got:"
    cat "$work/err"
    failures=$((failures + 1))
  fi
}

run_case "everything in place" "" LD_LIBRARY_PATH="$build/virtual_usb_lib" -- "$build/bin/KorvaneTest"
run_case "library missing" '^KorvaneTest: cannot load libKorvane\.so\.1: .*No such file or directory$' \
  LD_LIBRARY_PATH= -- "$work/alone/KorvaneTest"
run_case "font missing" '^KorvaneTest: the dialog font AR PL UMing CN .*missing: install the package fonts-arphic-uming$' \
  LD_LIBRARY_PATH="$build/virtual_usb_lib" FONTCONFIG_FILE="$work/fonts.conf" -- "$build/bin/KorvaneTest"
[ "$failures" = 0 ]
