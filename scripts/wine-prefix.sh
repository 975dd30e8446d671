#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the Wine prefix named by WINEPREFIX ready for KorvaneTest.exe: created, and the dialog font
# 宋体 (SimSun) replaced by AR PL UMing CN, the face our Qt backend maps it to, so that Wine's dialog
# manager takes its base units from the same font. Used by the CTest fixture and scripts/run-win32.sh.
set -euo pipefail
: "${WINEPREFIX:?set WINEPREFIX}"
export WINEDEBUG=${WINEDEBUG:--all} LC_ALL=C.UTF-8  # the font name 宋体 crosses the command line
# Its programs run one after the other on one server, which has written the prefix when this ends.
[ "${KORVANE_WINE_SESSION:-}" = "$WINEPREFIX" ] || exec "$(dirname "$0")/wine-session.sh" "$0" "$@"
key='HKCU\Software\Wine\Fonts\Replacements'
wineboot --init
for face in SimSun 宋体; do wine reg add "$key" /v "$face" /d 'AR PL UMing CN' /f >/dev/null; done
