#!/bin/sh
# SPDX-License-Identifier: MIT
# install_hint_test.sh INSTALL_DEPS: the line install-deps.sh prints for a user without sudo is
# the whole root command: with an :i386 package missing and the architecture unknown to dpkg it
# adds the architecture and updates the lists first. Runs against stand-ins for id, sudo, dpkg,
# dpkg-query and apt-get, so that nothing is installed whoever runs it.
set -u
install_deps=$1
stubs=$(mktemp -d)
trap 'rm -rf "$stubs"' EXIT
stub() { printf '#!/bin/sh\n%s\n' "$2" >"$stubs/$1"; chmod +x "$stubs/$1"; }
stub id 'echo 1000'                               # an ordinary user
stub sudo 'exit 1'                                # who may not use sudo
stub dpkg-query 'exit 1'                          # on a machine with nothing installed
stub dpkg '[ "$1" = --print-foreign-architectures ] && cat "$(dirname "$0")/foreign"'
stub apt-get 'echo "apt-get ran: $*"; exit 99'   # the test fails if anything is installed

failures=0
# foreign architectures known to dpkg | install-deps.sh's argument | the line matches | and not
while IFS='|' read -r foreign argument expected unexpected; do
  printf '%s\n' $foreign >"$stubs/foreign"
  output=$(PATH=$stubs:$PATH "$install_deps" $argument 2>&1 </dev/null)
  status=$?
  verdict=ok
  if [ "$status" != 1 ]; then verdict="exit $status, expected 1"
  elif [ "$(printf '%s\n' "$output" | wc -l)" != 1 ]; then verdict="more than one line"
  elif ! printf '%s\n' "$output" | grep -Eq -- "$expected"; then verdict="does not match $expected"
  elif [ -n "$unexpected" ] && printf '%s\n' "$output" | grep -Eq -- "$unexpected"; then verdict="matches $unexpected"
  fi
  echo "[${foreign:-amd64 only}] install-deps.sh ${argument:-(everything)}: $verdict"
  [ "$verdict" = ok ] || { printf '  %s\n' "$output"; failures=$((failures + 1)); }
done <<'CASES'
||as root run: dpkg --add-architecture i386 && apt-get update && apt-get install --no-install-recommends build-essential .* wine32:i386( .*)?$|
i386||as root run: apt-get update && apt-get install --no-install-recommends build-essential .* wine32:i386( .*)?$|add-architecture
|--run|as root run: apt-get update && apt-get install --no-install-recommends build-essential |add-architecture|:i386
CASES
exit $((failures > 0))
