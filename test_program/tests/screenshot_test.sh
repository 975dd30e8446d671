#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# screenshot_test.sh BUILD_DIR: scripts/screenshot.sh on the simulated card takes its picture, and
# with no card (the acquisition cannot start) fails with its message instead of a still picture.
set -uo pipefail
build=$1
. "$(dirname "$0")/screenshot_cases.sh"
export KORVANE_BUILD_DIR=$build

screenshot_acquires "a screenshot of the running acquisition" "no screenshot of the running acquisition"
screenshot_refuses_still env LD_LIBRARY_PATH="$build/virtual_usb_lib" KORVANE_SIM_CARDS=0 "$build/bin/KorvaneTest"
exit $status
