#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# msi_test.sh BUILD_DIR: the installer under Wine, in the build's plain prefix (a user's: no font
# mapping, nothing installed). It packs the build twice (pack.sh), the current version and an older
# one that differs from it only in the last field (the one a release bumps). The current one
# installs every file of files.txt and both Start-menu shortcuts; its Apps & features entry has the
# icon, the help link and no "Change"; the simulated-card shortcut's target acquires
# (scripts/screenshot.sh: the waveform must move); a new command prompt with the PATH the install
# set runs korvane.exe from anywhere, and its self-test passes in the simulated-card folder; the
# uninstall leaves the prefix's files and registry, PATH included, as they were before (the
# difference is printed). Then the older one installs into a folder of the user's choice, the
# current over it, given no folder, replaces it there: one entry in Apps & features, the files in
# that folder only, PATH holding it once; its uninstall again leaves nothing.
set -uo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
top=$(cd "$here/../.." && pwd)
# The plain prefix's environment, whoever runs this: it keeps the shortcuts from becoming menu
# entries of the host's desktop (winemenubuilder writes them into ~). No PATH to the build's DLLs.
. "$top/scripts/lib/win32.sh"
wine_environment --plain "$build"
export WINEPATH=
work=$(mktemp -d)
trap 'wineserver -k 2>/dev/null; rm -rf "$work"' EXIT
status=0
ok() { echo "ok: $*"; }
fail() { echo "FAILED: $*"; status=1; }
winpath() { local p=${1//\//\\}; echo "Z:$p"; }

"$here/pack.sh" "$build" "$work/new" >/dev/null || { echo "FAILED: pack.sh"; exit 1; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
# The older version: the last field one lower (1.0.0.1 -> 1.0.0.0), or, where that is 0, the one
# before it (1.0.1.0 -> 1.0.0.0).
older=$(echo "$version" | awk -F. -v OFS=. '{ for (i = NF; i > 0 && $i == 0; --i) {} if (i > 0) { $i--; print } }')
[ -n "$older" ] || { echo "FAILED: no version below $version"; exit 1; }
"$here/pack.sh" "$build" "$work/old" "$older" >/dev/null || { echo "FAILED: pack.sh of version $older"; exit 1; }

# The prefix as a listing: every file and folder of drive_c, then every registry key and value
# (Wine's .reg files, without their modification times). Left out: the hardware Wine enumerates
# again at every start (display adapters and monitors, whose values follow the X screen, and the
# network cards), and the Windows Installer's own containers, which its first install creates and
# which stay, empty, as on every Windows (the folder windows\Installer, the keys of its product,
# feature, component and upgrade-code registrations): what they hold is listed.
snapshot() {
  wineserver -w
  (cd "$WINEPREFIX/drive_c" && find . | LC_ALL=C sort | grep -vx '\./windows/Installer' | sed 's/^/file: /')
  for reg in system.reg user.reg userdef.reg; do
    sed -e 's/^\(\[.*\]\) [0-9]*$/\1/' -e '/^#time=/d' "$WINEPREFIX/$reg" |
      awk -v file="$reg" '
        function flush() { if (held != "") print file ": " held; held = "" }
        /^\[/ { flush(); hw = $0 ~ /^\[(System\\\\CurrentControlSet\\\\(Enum|Control\\\\Class|Control\\\\Video|Hardware Profiles)|Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\NetworkCards)/
                if (hw) next
                if ($0 ~ /Installer\\\\(Features|Products|UpgradeCodes|UserData\\\\S-1-5-18\\\\(Components|Products))\]$/) { held = $0; next }
                print file ": " $0; next }
        hw { next }
        /^$/ { held = ""; next }
        { flush(); print file ": " $0 }'
  done
}
mkdir -p "$WINEPREFIX/drive_c/Bench Tools"
snapshot > "$work/before"

wine msiexec /i "$(winpath "$work/new/korvane-win32.msi")" /qn || fail "msiexec /i of version $version: status $?"

installdir=$(winepath -u "$(wine cmd /c echo %ProgramFiles% | tr -d '\r')")/Korvane
missing=0
while read -r name _ packages; do
  case $name in ''|'#'*) continue ;; esac
  case " $packages " in *" msi "*) [ -f "$installdir/$name" ] || { fail "not installed: $name"; missing=1; } ;; esac
done < "$here/files.txt"
[ $missing = 0 ] && ok "every file of files.txt is in $installdir"
links=()
for name in "KorvaneTest" "KorvaneTest (simulated card)"; do
  link=$(find "$WINEPREFIX/drive_c" -path "*/Start Menu/Programs/Korvane/$name.lnk" | head -n1)
  if [ -n "$link" ]; then ok "shortcut ${link#"$WINEPREFIX/"}"; links+=("$link"); else fail "no Start-menu shortcut \"$name\""; fi
done
# Under Wine they land in the user's Start menu, where README.txt says.
wine_menu=$(grep -o 'AppData\\Roaming\\[^)]*\\Korvane' "$here/README.txt" | head -n1 | tr '\\' /)
case "${links[0]:-}" in
  "$WINEPREFIX"/drive_c/users/*/"$wine_menu/KorvaneTest.lnk") ok "the shortcuts are where README.txt says: $wine_menu" ;;
  *) fail "README.txt says the shortcuts land in \"$wine_menu\" under Wine; they are in ${links[0]:-none}" ;;
esac

# The simulated-card shortcut's target (the path a shortcut holds as its local base path).
if [ ${#links[@]} = 2 ]; then
  target=$(strings -a "${links[1]}" | grep -x '[A-Z]:\\.*\.exe' | head -n1)
  if [ "$target" != 'C:\Program Files\Korvane\simulated-card\KorvaneTest.exe' ] &&
     [ "$target" != 'C:\Program Files (x86)\Korvane\simulated-card\KorvaneTest.exe' ]; then
    fail "the simulated-card shortcut runs \"$target\""
  # A fresh wineserver, whose desktop goes on screenshot.sh's display: the one the installs
  # started has none, and would leave the window nowhere to show.
  elif wineserver -k 2>/dev/null; wineserver -w; KORVANE_BUILD_DIR=$build KORVANE_ACQUIRE_SECONDS=1 "$top/scripts/screenshot.sh" "$work/running.png" wine "$target" >"$work/out" 2>&1; then
    ok "KorvaneTest from the simulated-card shortcut acquires ($target)"
  else
    fail "KorvaneTest from the simulated-card shortcut did not acquire:"; cat "$work/out"
  fi
  wineserver -k 2>/dev/null; wineserver -w
fi

# Apps & features: the program's icon, README.txt as the help link, no "Change".
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
arp() { wine reg query "$uninstall_key" /s 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_[A-Z_]* *//p"; }
help_link=$(arp HelpLink)
# The icon goes with the Installer's registration of the product, where Apps & features looks.
icon=$(wine reg query 'HKLM\Software\Classes\Installer\Products' /s 2>/dev/null | tr -d '\r' |
  sed -n 's/^ *ProductIcon *REG_SZ *//p')
case "$help_link" in
  'C:\Program Files\Korvane\README.txt'|'C:\Program Files (x86)\Korvane\README.txt') ok "help link $help_link" ;;
  *) fail "Apps & features' help link: \"$help_link\"" ;;
esac
if [ -n "$icon" ] && [ -f "$(winepath -u "$icon" 2>/dev/null)" ]; then ok "icon $icon"; else fail "Apps & features' icon: \"$icon\""; fi
[ "$(arp NoModify)" = 0x1 ] && ok "no Change in Apps & features" || fail "NoModify: \"$(arp NoModify)\""

# A new command prompt gets the PATH the install set in the registry.
env_key='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
system_path() { wine reg query "$env_key" /v PATH | tr -d '\r' | sed -n 's/^ *PATH *REG_[A-Z_]* *//p'; }
path_value=$(system_path)
case ";$path_value;" in
  *";C:\\Program Files\\Korvane\\;"*|*";C:\\Program Files (x86)\\Korvane\\;"*) ok "PATH holds the install folder" ;;
  *) fail "PATH after the install: $path_value" ;;
esac
# From elsewhere, korvane.exe is the install folder's (PATH's first with one, as checked above); the
# simulated card's folder after it lends it the stand-in libusb0.dll, as libusb-win32 would.
if wine cmd /c "set PATH=$path_value;%ProgramFiles%\Korvane\simulated-card&& cd /d %TEMP% && korvane.exe selftest" \
     >"$work/out" 2>&1; then
  ok "korvane.exe selftest passes from %TEMP% through PATH"
else
  fail "korvane.exe selftest from %TEMP% through PATH:"; cat "$work/out"
fi
if wine cmd /c "set PATH=$path_value&& cd /d %ProgramFiles%\\Korvane\\simulated-card && korvane.exe selftest" >"$work/out" 2>&1; then
  ok "korvane.exe selftest passes in the simulated-card folder"
else
  fail "korvane.exe selftest in the simulated-card folder:"; cat "$work/out"
fi

uninstall_leaves_nothing() {  # <what was installed>
  wine msiexec /x "$(winpath "$work/new/korvane-win32.msi")" /qn || fail "msiexec /x: status $?"
  snapshot > "$work/after"
  echo "the prefix's files and registry after the uninstall of $1, against before the first install:"
  if diff "$work/before" "$work/after" > "$work/difference"; then
    echo "  (no difference)"
    ok "the uninstall of $1 leaves no file, shortcut, registry key or PATH entry"
  else
    sed 's/^/  /' "$work/difference"
    fail "the uninstall of $1 left the differences above"
  fi
}
uninstall_leaves_nothing "$version"

# The older version into a folder of the user's own, then the current one over it, given no folder.
custom='C:\Bench Tools\Korvane'  # in a folder the user has (made before the first snapshot)
wine msiexec /i "$(winpath "$work/old/korvane-win32.msi")" /qn INSTALLDIR="$custom" ||
  fail "msiexec /i of version $older into $custom: status $?"
[ -f "$(winepath -u "$custom")/korvane.exe" ] || fail "version $older is not in $custom"
wine msiexec /i "$(winpath "$work/new/korvane-win32.msi")" /qn || fail "msiexec /i of $version over $older: status $?"
entries=$(wine reg query "$uninstall_key" /s 2>/dev/null | tr -d '\r' | grep -cE 'DisplayName +REG_SZ +Korvane$')
shown=$(arp DisplayVersion | tr '\n' ' ')
if [ "$entries" = 1 ] && [ "$shown" = "$version " ]; then
  ok "one Korvane entry in Apps & features after the upgrade from $older, version $shown"
else
  fail "after installing $version over $older: $entries Korvane entries, versions: $shown"
fi
# The upgrade went where the older version was, which the registry remembers.
remembered=$(wine reg query 'HKLM\Software\Korvane' /v InstallDir | tr -d '\r' | sed -n 's/^ *InstallDir *REG_SZ *//p')
if [ -f "$(winepath -u "$custom")/KorvaneTest.exe" ] && [ ! -e "$installdir" ] && [ "$remembered" = "$custom\\" ]; then
  ok "version $version is in $custom, as remembered, and nothing in Program Files"
else
  fail "after the upgrade: the folder remembered is \"$remembered\"; in Program Files: $(ls "$installdir" 2>&1 | head -n3)"
fi
case ";$(system_path);" in
  *";$custom\;"*";$custom\;"*) fail "PATH holds $custom twice: $(system_path)" ;;
  *";$custom\;"*) ok "PATH holds $custom once" ;;
  *) fail "PATH after the upgrade: $(system_path)" ;;
esac

uninstall_leaves_nothing "$version over $older in $custom"
exit $status
