#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# readme_test.sh BUILD_DIR: README.txt as the packages hold it (pack.sh) is UTF-8 with CRLF line
# ends; every file it names (a name ending in .exe, .dll, .txt, .msi or .zip) is in the zip, or is
# one of the two packages; every korvane.exe command it shows exists (its --help succeeds under
# Wine) and every --option it names is in a command's help; and it names every button of the test
# dialog (template 102 of KorvaneTest.exe's resources) by its text, and the system menu's About item
# by its text (string 101) as the menu shows it. What it says of the packages' make matches it: the
# company of the version blocks, the DPI awareness of the manifest, PATH taken in front or at the
# end as the installer does it. WINEPREFIX comes from the caller.
set -uo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAILED: $*"; status=1; }

"$here/pack.sh" "$build" "$work/dist" >/dev/null || { echo "FAILED: pack.sh"; exit 1; }
mkdir "$work/zip" && (cd "$work/zip" && cmake -E tar xf "$work/dist/korvane-win32.zip")
readme=$work/zip/README.txt

iconv -f UTF-8 -t UTF-8 "$readme" >/dev/null || fail "README.txt is not UTF-8"
lf_only=$(grep -c -v $'\r$' "$readme")
[ "$lf_only" = 0 ] || fail "README.txt has $lf_only lines without CRLF"

while read -r name; do
  path=${name//\\//}
  if [[ $path == */* ]]; then
    [ -f "$work/zip/$path" ] || fail "README.txt names $name, which is not in the zip"
  elif [ -z "$(find "$work/zip" "$work/dist" -maxdepth 2 -name "$path" -type f)" ]; then
    fail "README.txt names $name, which is in no package"
  fi
done < <(grep -o -E '[A-Za-z0-9_.\\-]+\.(exe|dll|txt|msi|zip)\b' "$readme" | sort -u)

# The commands of its command lines (indented, as typed), and the options of all of them.
: > "$work/help"
for command in "" $(grep -o -E '^ +korvane\.exe [a-z]+' "$readme" | awk '{ print $2 }' | sort -u); do
  # The stand-in libusb0.dll on PATH, for a korvane.exe that imports it.
  if (cd "$work/zip" && WINEPATH="Z:${work//\//\\}\\zip\\simulated-card" wine korvane.exe $command --help) >> "$work/help" 2>&1; then
    echo "ok: korvane.exe $command --help"
  else
    fail "korvane.exe $command --help (a command README.txt shows) failed"
  fi
done
for option in $(grep -o -E '(^|[ (])--[a-z][a-z-]*' "$readme" | tr -d ' (' | sort -u); do
  grep -q -E -- "$option([^a-z-]|$)" "$work/help" || fail "README.txt names $option, which no command's help has"
done

rc=$(find "$build/test_program" -path '*KorvaneTest_resources/KorvaneTest.rc' | head -n1)
[ -n "$rc" ] || { echo "FAILED: no resource script of KorvaneTest.exe in $build"; exit 1; }
buttons=$(/usr/bin/python3 - "$rc" <<'EOF'
import re, sys
script = open(sys.argv[1], encoding="utf-8").read()
block = re.search(r"^102 DIALOG.*?^END$", script, re.S | re.M).group(0)
for literal in re.findall(r'CONTROL L"((?:[^"]|"")*)", *-?\d+, *"Button"', block):
    print(re.sub(r"\\x([0-9A-Fa-f]{4})", lambda m: chr(int(m.group(1), 16)), literal).replace("&", ""))
EOF
)
[ -n "$buttons" ] || fail "no buttons found in template 102 of $rc"
while read -r button; do
  grep -q -F -- "$button" "$readme" && echo "ok: README.txt names the button $button" ||
    fail "README.txt does not name the button $button"
done <<<"$buttons"
about=$(/usr/bin/python3 - "$rc" <<'EOF'
import re, sys
script = open(sys.argv[1], encoding="utf-8").read()
literal = re.search(r'^ *101, L"((?:[^"]|"")*)"', script, re.M).group(1)
print(re.sub(r"\\x([0-9A-Fa-f]{4})", lambda m: chr(int(m.group(1), 16)), literal).replace("&", ""))
EOF
)
grep -q -F -- "choose $about" "$readme" && echo "ok: README.txt names the About item $about" ||
  fail "README.txt does not name the About item as the menu shows it: $about"

templates=$here/../../cmake/win32
company=$(sed -n 's/.*"CompanyName", L"\([^"]*\)".*/\1/p' "$templates/version.rc")
grep -q -F "$company" "$readme" || fail "README.txt does not name the binaries' company, $company"
if grep -q '>true</dpiAware>' "$templates/program.manifest"; then
  grep -q '"system DPI aware"' "$readme" || fail "the programs are DPI aware, README.txt does not say so"
else
  grep -q '"system DPI aware"' "$readme" && fail "README.txt says the programs are DPI aware; their manifest does not"
fi
if grep -q "'\[INSTALLDIR\];\[~\]'" "$here/pack.sh"; then
  grep -q "in front of the system's PATH" "$readme" || fail "the installer puts its folder in front of PATH, README.txt does not say so"
else
  grep -q "in front of the system's PATH" "$readme" && fail "README.txt says the folder goes in front of PATH; the installer appends it"
fi
exit $status
