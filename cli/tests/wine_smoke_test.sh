#!/bin/sh
# SPDX-License-Identifier: MIT
# wine_smoke_test.sh KORVANE_EXE: korvane.exe under Wine, on the stand-in libusb0.dll's simulated card
# (on WINEPATH, where the loader finds the libusb0.dll that korvane.exe imports): the main paths, the
# exit statuses and the Windows file handling (binary output, a finished file renamed over an older one).
set -u
# Wine takes the arguments' bytes in the locale's encoding: UTF-8, whatever the caller's.
export LC_ALL=C.UTF-8
exe=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failed=0
fail() { echo "wine_smoke: $*" >&2; failed=1; }

# expect STATUS ARGS...: runs korvane.exe, keeps its standard output in out.txt, checks the status.
expect() {
  want=$1
  shift
  wine "$exe" "$@" >out.txt 2>err.txt
  got=$?
  [ "$got" = "$want" ] || fail "korvane $* exited $got, expected $want: $(cat err.txt)"
}
size() { wc -c <"$1" | tr -d ' '; }

expect 0 selftest
[ "$(grep -c '^PASS ' out.txt)" = 7 ] || fail "selftest: $(cat out.txt)"
expect 0 info --json
grep -q '"firmware_version_hex":"0x0105"' out.txt || fail "info --json: $(cat out.txt)"
expect 0 scan
grep -q '^card 0: 001\.001, .*firmware 0x0105' out.txt || fail "scan: $(cat out.txt)"
expect 0 info --card 001.001
expect 0 echo 01 02ff
[ "$(tr -d '\r' <out.txt)" = "01 02 ff" ] || fail "echo: $(cat out.txt)"

# Written twice: the second file replaces the first, and no temporary file stays behind.
for run in 1 2; do
  expect 0 read --blocks "$run" -o samples.bin
  [ "$(size samples.bin)" = $((run * 512)) ] || fail "read run $run wrote $(size samples.bin) bytes"
done
# Standard output in binary mode: 4 x 4096 bytes, no byte added for a newline.
expect 0 read --blocks 4 --block-size 4096
[ "$(size out.txt)" = 16384 ] || fail "read to standard output gave $(size out.txt) bytes"
expect 0 stream --bytes 100000 --block-size 16384 -o stream.bin
[ "$(size stream.bin)" = 100000 ] || fail "stream wrote $(size stream.bin) bytes"
expect 0 plot -o block.png
[ "$(head -c 8 block.png | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] || fail "plot wrote no PNG"
leftover=$(ls | grep -v -x -e samples.bin -e stream.bin -e block.png -e out.txt -e err.txt)
[ -z "$leftover" ] || fail "files left behind: $leftover"

# Names outside ASCII, in a folder of the same kind: Chinese, which the ANSI code page cannot hold,
# and é, which it holds in another encoding than the tool's UTF-8. The file lands under its name
# (a folder listing on the Linux side shows the bytes Windows' UTF-16 name becomes), JSON gives the
# name as it was typed, and files of such names are read back: a message to echo, a recording to
# plot, which must give the plot of the same recording under a plain name.
for name in '输出 目录/数据 一.csv' 'café/café.csv'; do
  mkdir -p "${name%/*}"
  expect 0 read --json --blocks 2 --format csv -o "$name"
  [ -f "$name" ] && [ "$(ls "${name%/*}")" = "${name#*/}" ] || fail "read -o $name made: $(ls "${name%/*}")"
  shown=$(/usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["file"])' <out.txt)
  [ "$shown" = "$name" ] || fail "read --json -o $name names the file $shown"
  cp "$name" plain.csv
  expect 0 plot --input "$name" -o "${name%/*}/图.png"
  expect 0 plot --input plain.csv -o plain.png
  cmp -s "${name%/*}/图.png" plain.png || fail "plot --input $name differs from the same recording's plot"
  printf '\001\002\377' >"${name%/*}/消息.bin"
  expect 0 echo --file "${name%/*}/消息.bin"
  [ "$(tr -d '\r' <out.txt)" = "01 02 ff" ] || fail "echo --file ${name%/*}/消息.bin: $(cat out.txt)"
  rm -rf "${name%/*}" plain.csv plain.png
done
expect 2 plot --input '没有.csv' -o none.png
grep -q '没有.csv' err.txt || fail "plot --input of a missing file: $(cat err.txt)"

expect 2 read --blocks 0
grep -q -e '--blocks' err.txt || fail "the usage error does not name --blocks: $(cat err.txt)"

# Numbers: decimal whatever the leading zeros, no hex count, finite durations with units.
expect 0 read --blocks 010 --block-size 4
[ "$(size out.txt)" = 40 ] || fail "--blocks 010 gave $(size out.txt) bytes, not 10 blocks"
for args in "read --blocks 0x10" "stream --seconds nan" "stream --seconds inf" "--frob"; do
  # shellcheck disable=SC2086
  expect 2 $args
  grep -q -e "${args%% *}" -e "$(echo "$args" | cut -d' ' -f2)" err.txt || fail "korvane $args: $(cat err.txt)"
done
expect 0 stream --seconds 200ms -o timed.bin

# JSON: the same fields on success, failure and an argument error; it parses.
json_keys() { /usr/bin/python3 -c 'import json,sys; o=json.load(sys.stdin); print(",".join(o), o["exit_status"])' <out.txt; }
expect 0 read --json --blocks 2 --block-size 3
ok_keys=$(json_keys | cut -d' ' -f1)
expect 3 read --json --card 9
[ "$(json_keys)" = "$ok_keys 3" ] || fail "read --json failure: $(cat out.txt)"
expect 2 read --json --blocks 0
[ "$(json_keys)" = "$ok_keys 2" ] || fail "read --json argument error: $(cat out.txt)"

# Files: - is standard output, an empty name and a folder are refused, the NUL device is written, a read-only file only with
# --force, and the longest name's temporary name fits.
expect 0 read -o -
[ "$(size out.txt)" = 512 ] || fail "read -o - gave $(size out.txt) bytes"
expect 2 read -o ''
expect 2 read -o .
# NUL is a device: written directly, no file made.
expect 0 read -o NUL
[ -z "$(ls | grep -i nul)" ] || fail "read -o NUL made a file: $(ls)"
printf old >locked.bin
chmod 0444 locked.bin
expect 2 read -o locked.bin
[ "$(cat locked.bin)" = old ] || fail "a read-only file was replaced"
expect 0 read --force -o locked.bin
[ "$(size locked.bin)" = 512 ] || fail "read --force wrote $(size locked.bin) bytes"
long=$(printf 'n%.0s' $(seq 250))
expect 0 read -o "$long"
[ "$(size "$long")" = 512 ] || fail "a 250-character name was not written"
rm -f timed.bin locked.bin "$long"
expect 2 plot -o 'Z:\no\such\folder\block.png'
# Without libusb0.dll korvane.exe does not start: the loader refuses a program whose import is
# missing (Wine exits with 53; WINEDEBUG keeps its message quiet).
WINEPATH= wine "$exe" scan >out.txt 2>err.txt
got=$?
{ [ "$got" != 0 ] && [ ! -s out.txt ]; } || fail "korvane scan without libusb0.dll exited $got: $(cat out.txt)"
KORVANE_SIM_CARDS=0
export KORVANE_SIM_CARDS
expect 3 scan
expect 3 selftest
exit $failed
