#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Shows that check_hardening.sh tells each missing hardening feature: a small program built with
# every feature passes it, and built again with one feature turned off fails it, naming that
# feature and no other. Usage: check_hardening_test.sh <C compiler>
set -euo pipefail
cc=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A local array to guard and a copy into it of a size the compiler knows, to fortify.
cat >"$work/fixture.c" <<'EOF'
#include <stdio.h>
#include <string.h>
int main(int argc, char **argv)
{
    char name[32];
    strcpy(name, argc > 0 ? argv[0] : "");
    puts(name);
    return 0;
}
EOF
hardened=(-O2 -fPIE -pie -fstack-protector-strong -D_FORTIFY_SOURCE=2 -Wl,-z,relro,-z,now)

# <case>|<flags added after the hardened ones>|<the feature hardening-check reports missing>
cases=(
  "hardened|||"
  "no_pie|-fno-pie -no-pie|Position Independent Executable"
  "no_stack_protector|-fno-stack-protector|Stack protected"
  "no_fortify|-U_FORTIFY_SOURCE|Fortify Source functions"
  "no_relro|-Wl,-z,norelro|Read-only relocations"
  "lazy_binding|-Wl,-z,lazy|Immediate binding"
)
status=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name flags missing _ <<<"$entry"
  mkdir "$work/$name"
  # shellcheck disable=SC2086  # the flags are words
  "$cc" "${hardened[@]}" $flags "$work/fixture.c" -o "$work/$name/fixture"
  set +e
  report=$("$here/check_hardening.sh" "$work/$name" --nocfprotection 2>&1)
  result=$?
  set -e
  reported=$(sed -n 's/^[^:]*: \([^:]*\): no.*/\1/p' <<<"$report")
  if [ -z "$missing" ]; then
    [ $result = 0 ] && [ -z "$reported" ] && continue
  else
    [ $result != 0 ] && [ "$reported" = "$missing" ] && continue
  fi
  echo "$name: check_hardening.sh exited $result, expected it to report: ${missing:-nothing}"
  printf '%s\n' "$report"
  status=1
done
exit $status
