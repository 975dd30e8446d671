#!/bin/sh
# SPDX-License-Identifier: MIT
# The faults of the control channel as the card library and the tool report them, one case a
# line: the request, the korvane command it hits, what that command must print. Run inside a
# simulator (the gadget in a VM, or the usbfs host: both must pass the same table), with the card
# streaming the counter pattern. Where the transports differ, as a real kernel differs from the
# emulation, a case accepts both: a stall on 0x82 is an empty reply on the usbfs host and EPIPE on
# a kernel.
#   fault_table_test.sh KORVANE USBFS_CONTROL
set -u
korvane=$1 control=$2
failed=0
out=${TMPDIR:-/tmp}/fault_table.$$
trap 'rm -f "$out"' EXIT
while IFS='|' read -r request command expected; do
  [ -n "$request" ] || continue
  reply=$("$control" "$request")
  # shellcheck disable=SC2086 # the command's words
  "$korvane" $command >"$out" 2>&1
  if [ "$reply" = ok ] && grep -Eq -- "$expected" "$out"; then
    echo "pass: $request -> $command"
  else
    echo "FAIL: $request -> $command (control: $reply; expected /$expected/):"; sed 's/^/  /' "$out"
    failed=1
  fi
done <<'TABLE'
stall 0 83|read --blocks 1 -o /dev/null|1 short read|1 failed read
short 0 83 100|read --blocks 1 --json -o /dev/null|"bytes":100,"kept_bytes":100,"short_reads":1
timeout 0 83|read --blocks 1 -o /dev/null|error -110
short 0 83 0 3|read --blocks 4 --json -o /dev/null|"bytes":512,"kept_bytes":512,"short_reads":3
stall 0 0|info|error -32|stall|Broken pipe
short 0 0 1|info|firmware|version
timeout 0 0|info|error -110
stall 0 2|echo 01 02 03 04 05|the message did not go
timeout 0 2|echo 01 02 03 04 05|did not go: error -110
corrupt 0 2|echo 01 02 03 04 05|05 01 02 03 04 fa for
stall 0 82|echo 01 02 03 04 05|reply differs from the message:  for|no reply: error -32
short 0 82 3|echo 01 02 03 04 05|: 05 01 02 for 05 01 02 03 04 05
corrupt 0 82|echo 01 02 03 04 05|05 01 02 03 04 fa for
timeout 0 82|echo 01 02 03 04 05|no reply: error -110
config 0 on|info|cannot be opened
config 0 off|selftest|PASS
TABLE
exit $failed
