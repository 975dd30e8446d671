# SPDX-License-Identifier: MIT
# Sourced by the tests of scripts/screenshot.sh on a build (screenshot_test.sh and
# win32/on_simulated_card_test.sh): the two outcomes it must have, each reported as one line
# "ok: ..." or "FAILED: ..." (then status is 1). A second of acquisition is enough.
#   screenshot_acquires <ok> <failed> [COMMAND...]   screenshot.sh takes its picture of COMMAND's
#                                                    running acquisition (without COMMAND, of its
#                                                    own default program)
#   screenshot_refuses_still COMMAND...              with no card the acquisition cannot start:
#                                                    screenshot.sh fails and says so, instead of
#                                                    taking a still picture
screenshot_script=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/screenshot.sh
screenshot_work=$(mktemp -d)
trap 'rm -rf "$screenshot_work"' EXIT
export KORVANE_ACQUIRE_SECONDS=1
status=0

screenshot_acquires() {
  local ok=$1 failed=$2
  shift 2
  if "$screenshot_script" "$screenshot_work/running.png" "$@" >"$screenshot_work/out" 2>&1 &&
     [ -s "$screenshot_work/running.png" ]; then
    echo "ok: $ok"
  else
    echo "FAILED: $failed:"; cat "$screenshot_work/out"; status=1
  fi
}

screenshot_refuses_still() {
  if "$screenshot_script" "$screenshot_work/still.png" "$@" >"$screenshot_work/out" 2>&1; then
    echo "FAILED: a screenshot without a card was taken"; status=1
  elif grep -q 'the acquisition did not start' "$screenshot_work/out"; then
    echo "ok: without a card: $(grep 'did not start' "$screenshot_work/out")"
  else
    echo "FAILED: without a card, not the expected message:"; cat "$screenshot_work/out"; status=1
  fi
}
