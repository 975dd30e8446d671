#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# wine-env.sh [--plain] [--simulated-card] BUILD_DIR COMMAND [ARG...]: runs COMMAND in the Wine
# environment of the Windows build BUILD_DIR (scripts/lib/win32.sh says what it holds). CMake runs
# the Windows tests and benchmarks through it.
set -euo pipefail
. "$(dirname "$0")/lib/win32.sh"
options=()
while [ $# -gt 0 ] && [[ $1 == --* ]]; do
  options+=("$1")
  shift
done
[ $# -ge 2 ] || { echo "usage: wine-env.sh [--plain] [--simulated-card] BUILD_DIR COMMAND [ARG...]" >&2; exit 2; }
wine_environment "${options[@]}" "$1"
shift
exec "$@"
