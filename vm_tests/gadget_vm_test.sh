#!/bin/sh
# SPDX-License-Identifier: MIT
# Boots one guest of scripts/vm-run.sh and runs the gadget's cases there
# (guest_cases.sh), each case's log and status landing in RESULTS_DIR, which
# the guest writes through a shared folder:
#   gadget_vm_test.sh BUILD_DIR SOURCE_DIR RESULTS_DIR [CASE...]
# Exits 77 (skipped, with the harness's line) when QEMU or the kernel cannot be
# had, 1 when the guest did not run the whole table; each case's result is
# reported by case_result.sh.
set -u
build=$1 src=$2 results=$3
shift 3
rm -rf "$results"
mkdir -p "$results"
[ -x "$build/bin/korvane_gadget" ] || [ -n "${KORVANE_GADGET:-}" ] ||
  { echo "gadget_vm_test: skipped: $build/bin/korvane_gadget is not built"; exit 77; }
start=$(date +%s)
"$src/scripts/vm-run.sh" --timeout "${KORVANE_VM_TIMEOUT:-900}" --share "$results" \
  ${KORVANE_GADGET:+--env KORVANE_GADGET=$KORVANE_GADGET} -- \
  "$src/vm_tests/guest_cases.sh" "$build" "$src" "$results" "$@"
status=$?
echo "gadget_vm_test: the guest ran for $(($(date +%s) - start)) s"
[ $status -ne 77 ] || exit 77
# The cases' own results are the vm_gadget_CASE tests: this one fails only when
# the guest did not run the whole table.
[ -f "$results/complete" ] || { echo "gadget_vm_test: the guest did not finish the cases (exit $status)"; exit 1; }
exit 0
