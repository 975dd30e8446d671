#!/bin/sh
# SPDX-License-Identifier: MIT
# One case of the guest's run (vm_gadget_guest): prints its log and exits with
# its status; skips (77) when the guest did not run, saying why.
#   case_result.sh RESULTS_DIR CASE
results=$1 name=$2
if [ ! -f "$results/$name.status" ]; then
  echo "case_result: skipped: no result for $name (the guest was skipped or did not reach the case; see vm_gadget_guest)"
  exit 77
fi
cat "$results/$name.log"
exit "$(cat "$results/$name.status")"
