#!/bin/sh
# SPDX-License-Identifier: MIT
# readable_copy.sh FILE... -- command...: copies the FILEs into a fresh folder under /tmp that
# every user can read, runs command... with the copy of the first FILE as its last argument,
# removes the folder and exits with the command's status. A script run as another user (nobody)
# then reads its own copy, whatever the modes of the folders above the checkout (a clone in
# root's 0700 home).
set -e
files=
while [ $# -gt 0 ] && [ "$1" != -- ]; do files="$files $1"; shift; done
[ "$1" = -- ] || { echo "usage: readable_copy.sh FILE... -- command..." >&2; exit 2; }
shift
folder=$(mktemp -d /tmp/readable_copy.XXXXXX)
trap 'rm -rf "$folder"' EXIT
trap 'exit 130' INT TERM
first=
for file in $files; do
  cp "$file" "$folder/"
  first=${first:-$folder/$(basename "$file")}
done
chmod -R a+rX "$folder"
set +e
"$@" "$first"
