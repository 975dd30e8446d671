#!/bin/sh
# SPDX-License-Identifier: MIT
# Boots one guest of scripts/vm-run.sh and runs the gadget's cases there
# (guest_cases.sh), each case's log and status landing in RESULTS_DIR, which
# the guest writes through a shared folder:
#   gadget_vm_test.sh BUILD_DIR SOURCE_DIR RESULTS_DIR [CASE...]
# Exits 77 (skipped, with the harness's line) when QEMU or the kernel cannot be
# had, 1 when a case failed or the guest did not report.
set -u
build=$1 src=$2 results=$3
shift 3
rm -rf "$results"
mkdir -p "$results"
[ -x "$build/bin/korvane_gadget" ] || [ -n "${KORVANE_GADGET:-}" ] ||
  { echo "gadget_vm_test: skipped: $build/bin/korvane_gadget is not built"; exit 77; }
start=$(date +%s)
"$src/scripts/vm-run.sh" --timeout "${KORVANE_VM_TIMEOUT:-1500}" --share "$results" \
  ${KORVANE_GADGET:+--env KORVANE_GADGET=$KORVANE_GADGET} -- \
  "$src/vm_tests/guest_cases.sh" "$build" "$src" "$results" "$@"
status=$?
echo "gadget_vm_test: the guest ran for $(($(date +%s) - start)) s"
[ $status -eq 0 ] || [ $status -eq 77 ] || for f in "$results"/*.status; do
  [ -f "$f" ] && [ "$(cat "$f")" != 0 ] && [ "$(cat "$f")" != 77 ] || continue
  echo "=== $(basename "$f" .status)"
  cat "${f%.status}.log"
done
exit $status
