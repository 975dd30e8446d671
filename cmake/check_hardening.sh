#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs hardening-check on every program and shared library of a build tree and fails if any lacks
# a hardening feature. Usage: check_hardening.sh <build dir> [hardening-check options...]
# CMake's own probe programs under CMakeFiles/ are not part of the build and are skipped.
set -euo pipefail
dir=$1; shift

# hardening-check looks for evidence in the code: a stack canary check, a fortified call. Some
# files cannot hold that evidence however they were built; for those its "no" is answered here:
#  - stack protector: a file none of whose functions has a local array or an address-taken
#    local has nothing to guard. Accepted when every compile unit of this source tree that its
#    debug information records was compiled with -fstack-protector-strong (units of the
#    toolchain's own, such as the sanitizer runtime's start-up object, are not ours to judge).
#  - fortify: a call is fortified only where the compiler knows the destination's size. These
#    files call the named functions only on buffers of unknown size (file: functions).
fortify_unknown_sizes=(
  "libKorvane.so.1.0.0: memcpy"  # its one copy goes to the caller's buffer
)

top=$(cd "$(dirname "$0")/.." && pwd)
stack_protector_recorded() {
  readelf --debug-dump=info "$1" 2>/dev/null | awk -v top="$top/" '
    function judge() {
      if (unit && index(name, top) && producer ~ /GNU/) { ours = 1; if (producer !~ /-fstack-protector-strong/) bad = 1 }
      unit = 0
    }
    /DW_TAG_compile_unit/ { judge(); unit = 1; producer = ""; name = ""; next }
    /DW_TAG_/ { judge() }
    unit && /DW_AT_producer/ && producer == "" { producer = $0 }
    unit && /DW_AT_name/ && name == "" { name = $0 }
    END { judge(); exit !(ours && !bad) }'
}

fortify_accepted() {  # <file> <report>: the unprotected functions are those the table names
  local unprotected entry
  unprotected=$(sed -n 's/^\tunprotected: //p' <<<"$2" | sort | tr '\n' ' ')
  for entry in "${fortify_unknown_sizes[@]}"; do
    [ "${entry%%:*}" = "$(basename "$1")" ] || continue
    [ "$unprotected" = "$(tr ' ' '\n' <<<"${entry#*: }" | sort | tr '\n' ' ')" ] && return 0
  done
  return 1
}

files=()
while IFS= read -r -d '' file; do
  [ "$(od -An -N4 -tx1 "$file" | tr -d ' \n')" = 7f454c46 ] || continue
  # e_type 2 is a program, 3 a shared object (PIE programs included); objects are type 1.
  case $(od -An -j16 -N1 -tu1 "$file" | tr -d ' ') in
    2|3) files+=("$file") ;;
  esac
done < <(find "$dir" -path '*/CMakeFiles' -prune -o -type f -print0 | sort -z)
if [ ${#files[@]} -eq 0 ]; then
  echo "no programs or shared libraries under $dir" >&2
  exit 1
fi

status=0
for file in "${files[@]}"; do
  report=$(hardening-check --verbose "$@" "$file") && continue
  while IFS= read -r line; do
    case $line in
      *"Stack protected: no, not found!"*) stack_protector_recorded "$file" && continue ;;
      *"Fortify Source functions: no, only unprotected functions found!"*)
        fortify_accepted "$file" "$report" && continue ;;
    esac
    echo "$file:$line"
    status=1
  done < <(grep -E '^ [^:]+: no' <<<"$report" | grep -v '(ignored)')
done
echo "checked ${#files[@]} programs and shared libraries under $dir"
exit $status
