#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# wineserver_cpu.sh COMMAND...: runs the Windows GUI benchmark COMMAND and prints, after the
# program's own CPU figure, the CPU that the prefix's wineserver spent over the same time (between
# the benchmark's marks "acquisition: measuring" and "acquisition: measured"), and the two together.
# Every call a Windows program makes into the system's objects (messages, waits, timers) is served
# by wineserver, a process of its own, so the program's figure alone leaves that part out.
set -uo pipefail
: "${WINEPREFIX:?set WINEPREFIX}"
hz=$(getconf CLK_TCK)
# wineserver works in a folder server-<device>-<inode> of the prefix (both in hex) under /tmp.
server_dir=server-$(stat -c %D "$WINEPREFIX")-$(printf %x "$(stat -c %i "$WINEPREFIX")")
server_ticks() {  # the prefix's wineserver: user + system time in clock ticks
  local pid
  for pid in $(pgrep -x 'wineserver(32|64)?'); do  # Debian's is wineserver32 or wineserver64
    if [[ $(readlink "/proc/$pid/cwd") == */"$server_dir" ]]; then
      awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$pid/stat"  # fields 14 and 15
      return
    fi
  done
  echo 0
}
now() { date +%s.%N; }

"$@" | while IFS= read -r line; do
  line=${line%$'\r'}  # the Windows program's text-mode line ends
  case $line in
    "acquisition: measuring") ticks0=$(server_ticks); t0=$(now) ;;
    "acquisition: measured") ticks1=$(server_ticks); t1=$(now) ;;
    CPU*"% of one core")
      echo "$line"
      program=$(echo "$line" | awk '{ print $2 }')
      awk -v t="$((ticks1 - ticks0))" -v hz="$hz" -v t0="$t0" -v t1="$t1" -v program="$program" 'BEGIN {
        server = 100 * t / hz / (t1 - t0)
        printf "wineserver   %8.1f %% of one core, serving the program\n", server
        printf "together     %8.1f %% of one core    goals: program <= 15 %% %s, together <= 30 %% %s\n", program + server,
               program <= 15 ? "met" : "MISSED", program + server <= 30 ? "met" : "MISSED"
      }'
      ;;
    *) echo "$line" ;;
  esac
done
exit "${PIPESTATUS[0]}"
