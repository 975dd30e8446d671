#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The GUI benchmarks of both builds in one run, the Linux (Qt) figures first and the 32-bit Windows
# (Win32 under Wine, on Xvfb) ones beside them: periodic acquisition ticks/s and CPU, one paint of a
# 512-sample block, process start to first paint. Both run on the simulated card, paced like a
# high-speed bus. They print figures and are not tests.
#
#   bench-gui.sh        builds build/ and build-win32/ as needed
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/lib/win32.sh"
build=${KORVANE_BUILD_DIR:-$top/build}
win32=${KORVANE_WIN32_BUILD_DIR:-$top/build-win32}
jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_BUILD_BENCH=ON >/dev/null
win32_configure "$win32" -DKORVANE_BUILD_BENCH=ON
wine_prefix_ready "$win32"

echo "######## Linux: Qt backend"
cmake --build "$build" -j "$jobs" --target bench_gui
echo "######## 32-bit Windows: Win32 backend under Wine"
cmake --build "$win32" -j "$jobs" --target bench_gui
