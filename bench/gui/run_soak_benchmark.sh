#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the soak benchmark in a real X window under Xvfb.
#   run_soak_benchmark.sh SOAK_BENCH VIRTUAL_USB_FOLDER [SECONDS]
# Without SECONDS the benchmark takes KORVANE_SOAK_SECONDS, else ten minutes.
set -euo pipefail
soak=$1 usb=$2
shift 2

. "$(dirname "$0")/../../scripts/xvfb.sh"

QT_QPA_PLATFORM=xcb LD_LIBRARY_PATH=$usb "$soak" "$@"
