#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a Windows program under Wine on an X display of its own (Xvfb), for the Windows build's GUI
# tests: wine-xvfb.sh <program.exe> [arguments...]. WINEPREFIX and the rest come from the caller.
set -uo pipefail
source "$(dirname "$0")/xvfb.sh"
wine "$@"
