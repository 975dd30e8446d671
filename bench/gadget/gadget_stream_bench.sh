#!/bin/sh
# SPDX-License-Identifier: MIT
# Run in the guest of scripts/vm-run.sh: korvane_gadget on dummy_hcd streaming to
# `korvane stream`, paced (the card's 4.096 MB/s) and unpaced (as fast as the
# kernel and the gadget go), with the gadget's CPU time per MB from /proc. The
# VM's mode is printed beside the figures: under TCG every instruction is
# emulated, so the CPU figures are TCG's cost, not a machine's.
#   gadget_stream_bench.sh BIN_DIR [SECONDS]
set -u
bin=$1 seconds=${2:-10}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }  # utime + stime
hz=$(getconf CLK_TCK)

row() {  # row LABEL GADGET_OPTIONS...
  label=$1
  shift
  "$bin/korvane_gadget" "$@" >/tmp/gadget.log 2>&1 &
  gadget=$!
  i=0
  until "$bin/korvane" scan >/dev/null 2>&1; do
    i=$((i + 1))
    [ $i -lt 200 ] || { cat /tmp/gadget.log; echo "the card did not arrive"; exit 1; }
    sleep 0.1
  done
  before=$(cpu_ticks $gadget)
  json=$("$bin/korvane" stream --seconds "$seconds" --json -o /dev/null 2>/dev/null)
  after=$(cpu_ticks $gadget)
  kill $gadget
  wait $gadget 2>/dev/null
  echo "$json" | awk -v label="$label" -v ticks=$((after - before)) -v hz="$hz" -v paced="$label" '{
    match($0, /"bytes":[0-9]+/); bytes = substr($0, RSTART + 8, RLENGTH - 8)
    match($0, /"mb_per_s":[0-9.]+/); rate = substr($0, RSTART + 11, RLENGTH - 11)
    mb = bytes / 1e6
    fraction = (paced == "paced") ? sprintf("%.3f", rate / 4.096) : "-"
    printf "%-10s %10.3f %12s %14.4f %12d\n", label, rate, fraction, (mb > 0 ? ticks / hz / mb : 0), bytes
  }'
}

cpus=$(nproc)
echo "korvane stream from korvane_gadget through dummy_hcd, ${seconds} s a row; VM: ${KORVANE_VM_ACCEL:-unknown}, $cpus vCPUs"
printf '%-10s %10s %12s %14s %12s\n' row "MB/s" "of 4.096" "gadget CPU s/MB" bytes
row paced --pacing
row unpaced
