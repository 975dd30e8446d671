#!/bin/sh
# SPDX-License-Identifier: MIT
# expect_exit.sh CODE PATTERN command...: runs the command and passes when it
# exits with CODE and prints exactly one line on standard error (standard
# output is dropped), which matches PATTERN (an extended regular expression;
# "" accepts any line).
expected=$1 pattern=$2
shift 2
output=$("$@" 2>&1 >/dev/null)
status=$?
printf '%s\n' "$output"
if [ "$status" != "$expected" ]; then
  echo "exit code $status, expected $expected"
  exit 1
fi
lines=$(printf '%s\n' "$output" | wc -l)
if [ "$lines" != 1 ]; then
  echo "printed $lines lines, expected one"
  exit 1
fi
if ! printf '%s\n' "$output" | grep -Eq -- "$pattern"; then
  echo "the line does not match: $pattern"
  exit 1
fi
