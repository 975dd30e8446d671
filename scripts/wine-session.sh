#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# wine-session.sh [--own-display] COMMAND [ARG...]: runs COMMAND with one wineserver for WINEPREFIX
# that lives as long as COMMAND does, and exits with COMMAND's status.
#
# Debian's wineserver starts to shut down the moment the last Windows program of its prefix ends
# (its wrapper passes -p0): it closes its socket, then waits for its own system processes. A program
# whose connection arrives just as the socket closes dies before it runs, with "wine client error:0:
# recvmsg: Connection reset by peer". Every program started right after another one ended meets
# that race: the next command of a script, the first program of a test that follows another test
# (or one killed at its timeout). Here a persistent server (-p) serves all of COMMAND's programs;
# whatever an earlier session left behind (a test killed with its programs still running) is ended
# first, and the server is ended, its registry written, before this script exits.
#
# Wine's own processes (services, device drivers...) start with the first program and stay as long
# as the server. They must not hold COMMAND's standard streams, or a caller reading a program's
# output to its end (a pipe in a script) would wait for them: wineboot starts them first, on
# /dev/null. Not with --own-display, for a COMMAND that makes an X display for its programs
# (wine-xvfb.sh, screenshot.sh): Wine's desktop, which starts with them, must be on that display.
set -uo pipefail
: "${WINEPREFIX:?set WINEPREFIX}"
boot=1
if [ "${1:-}" = --own-display ]; then
  boot=0
  shift
fi
# Inside a session of the same prefix already (a script that makes its own, run by a test): its
# server serves this command too.
[ "${KORVANE_WINE_SESSION:-}" = "$WINEPREFIX" ] && exec "$@"
export KORVANE_WINE_SESSION=$WINEPREFIX
end_server() {
  wineserver -k 2>/dev/null
  wineserver -w
}
end_server
# The server needs the prefix's folder; a new prefix is made by Wine itself, as on a first start.
if [ ! -d "$WINEPREFIX" ]; then
  wineboot --init
  wineserver -w
fi
# The server would keep this script's standard streams (a CTest pipe) open for as long as it runs.
wineserver -p </dev/null >/dev/null 2>>"$WINEPREFIX/wineserver.log" ||
  { echo "wine-session.sh: cannot start wineserver" >&2; exit 1; }
[ "$boot" = 0 ] || wineboot </dev/null >/dev/null 2>&1
"$@"
status=$?
end_server
exit "$status"
