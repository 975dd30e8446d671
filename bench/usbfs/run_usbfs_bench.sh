#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the read benchmark on one simulated card (counter pattern) behind
# Debian's libusb 0.1, offscreen.
#   run_usbfs_bench.sh HOST BENCH [ROUNDS] [host options...]
# e.g. run_usbfs_bench.sh build/bin/korvane_usbfs_host build/bin/korvane_usbfs_read_bench 15 --pacing
#
# Every read is a string of hand-offs between the benchmark's thread and the
# host's ioctl thread. Left to roam, the two land on cores that other work
# keeps busy and each wake-up waits a varying time (rounds then differ by
# 20 % or more); kept on two cores the hand-offs cost the same round after
# round. KORVANE_BENCH_CPUS picks the cores (a taskset list); by default the
# last two this shell may use; empty runs unpinned.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 KORVANE_USBFS_HOST KORVANE_USBFS_READ_BENCH [ROUNDS] [host options...]" >&2
  exit 2
fi
host=$1 bench=$2
shift 2
rounds=()
if [ $# -gt 0 ] && [[ $1 =~ ^[0-9]+$ ]]; then rounds=("$1"); shift; fi

# The cores of a taskset list ("0-3,8,10-11"), one per line.
expand_cpu_list() {
  local part
  local -a parts
  IFS=, read -ra parts <<<"$1"
  for part in "${parts[@]}"; do
    if [[ $part == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
  done
}

pin=()
if command -v taskset >/dev/null; then
  if [ -z "${KORVANE_BENCH_CPUS+set}" ]; then
    allowed=$(taskset -pc $$ | sed 's/.*: //')
    KORVANE_BENCH_CPUS=$(expand_cpu_list "$allowed" | tail -n 2 | paste -sd, -)
  fi
  if [ -n "$KORVANE_BENCH_CPUS" ]; then
    pin=(taskset -c "$KORVANE_BENCH_CPUS")
    echo "pinned to cores $KORVANE_BENCH_CPUS"
  fi
fi
QT_QPA_PLATFORM=offscreen exec "${pin[@]}" "$host" --cards 1 --pattern counter "$@" -- "$bench" "${rounds[@]}"
