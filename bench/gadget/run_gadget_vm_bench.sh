#!/bin/sh
# SPDX-License-Identifier: MIT
# The gadget's stream rows (gadget_stream_bench.sh) in a guest of scripts/vm-run.sh.
#   run_gadget_vm_bench.sh SOURCE_DIR BIN_DIR [SECONDS]
src=$1 bin=$2
exec "$src/scripts/vm-run.sh" --timeout 300 -- "$src/bench/gadget/gadget_stream_bench.sh" "$bin" "${3:-10}"
