#!/bin/sh
# SPDX-License-Identifier: MIT
# help_matches_man_page_test.sh PROGRAM MANPAGE: the options PROGRAM --help lists and the options the
# manual page documents are the same set.
set -eu
program=$1 man_page=$2
help_options=$("$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
man_options=$(sed -n '/^\.TP/{n;p}' "$man_page" | sed 's/\\-/-/g' | grep -o -- '--[a-z][a-z-]*' | sort -u)
if [ "$help_options" != "$man_options" ]; then
  echo "--help lists:"; echo "$help_options"
  echo "$man_page documents:"; echo "$man_options"
  exit 1
fi
echo "$help_options" | tr '\n' ' '
