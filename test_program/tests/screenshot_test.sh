#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# screenshot_test.sh BUILD_DIR: scripts/screenshot.sh on the simulated card takes its picture, and
# with no card (the acquisition cannot start) fails with its message instead of a still picture.
set -uo pipefail
build=$1
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KORVANE_BUILD_DIR=$build KORVANE_ACQUIRE_SECONDS=1
status=0

if "$top/scripts/screenshot.sh" "$work/running.png" >"$work/out" 2>&1 && [ -s "$work/running.png" ]; then
  echo "ok: a screenshot of the running acquisition"
else
  echo "FAILED: no screenshot of the running acquisition:"; cat "$work/out"; status=1
fi

if "$top/scripts/screenshot.sh" "$work/still.png" env LD_LIBRARY_PATH="$build/virtual_usb_lib" KORVANE_SIM_CARDS=0 \
     "$build/bin/KorvaneTest" >"$work/out" 2>&1; then
  echo "FAILED: a screenshot without a card was taken"; status=1
elif grep -q 'the acquisition did not start' "$work/out"; then
  echo "ok: without a card: $(grep 'did not start' "$work/out")"
else
  echo "FAILED: without a card, not the expected message:"; cat "$work/out"; status=1
fi
exit $status
