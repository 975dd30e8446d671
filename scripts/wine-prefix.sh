#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# wine-prefix.sh [--plain] BUILD_DIR: makes a Wine prefix of the Windows build BUILD_DIR ready
# (scripts/lib/win32.sh names it). The project's prefix, for KorvaneTest.exe: created, and the
# dialog font 宋体 (SimSun) replaced by AR PL UMing CN, the face our Qt backend maps it to, so that
# Wine's dialog manager takes its base units from the same font. With --plain, the plain prefix:
# made anew, as Wine makes a user's, nothing added. Used by the CTest fixtures and the scripts that
# run the Windows build.
set -euo pipefail
here=$(dirname "$0")
. "$here/lib/win32.sh"
if [ "${1:-}" = --plain ]; then
  wine_environment --plain "${2:?usage: wine-prefix.sh [--plain] BUILD_DIR}"
  if [ -d "$WINEPREFIX" ]; then
    wineserver -k || true
    wineserver -w || true
  fi
  rm -rf "$WINEPREFIX"
  wineboot --init
  exec wineserver --wait
fi
wine_environment "${1:?usage: wine-prefix.sh [--plain] BUILD_DIR}"
export LC_ALL=C.UTF-8  # the font name 宋体 crosses the command line
# Its programs run one after the other on one server, which has written the prefix when this ends.
[ "${KORVANE_WINE_SESSION:-}" = "$WINEPREFIX" ] || exec "$here/wine-session.sh" "$0" "$@"
key='HKCU\Software\Wine\Fonts\Replacements'
wineboot --init
for face in SimSun 宋体; do wine reg add "$key" /v "$face" /d 'AR PL UMing CN' /f >/dev/null; done
