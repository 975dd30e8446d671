#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Packs the 32-bit Windows build into korvane-win32.zip and korvane-win32.msi, both from the one
# file list files.txt (the MSI from korvane.wxs beside it, with wixl):
#   pack.sh BUILD_DIR OUT_DIR [VERSION]
# VERSION defaults to the project's (project() in CMakeLists.txt, the Debian packages' too); the
# installer's test packs an older one to install under the current.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
version=${3:-$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")}
[ -n "$version" ] || { echo "pack.sh: no project version in $build/CMakeCache.txt" >&2; exit 1; }

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
msi_files=()
while read -r name source packages; do
  case $name in ''|'#'*) continue ;; esac
  source=${source//@BUILD@/$build}
  source=${source//@SOURCE@/$top}
  for package in $packages; do
    target=$stage/$package/$name
    mkdir -p "$(dirname "$target")"
    case $name in
      *.dll|*.exe) i686-w64-mingw32-strip --strip-debug -o "$target" "$source" ;;  # debug info stays in the build
      *.txt) sed 's/$/\r/' "$source" > "$target" ;;  # Notepad's line ends
      *) cp "$source" "$target" ;;
    esac
    [ "$package" = msi ] && msi_files+=("$name")
  done
done < "$here/files.txt"

rm -f "$out/korvane-win32.zip"
(cd "$stage/zip" && cmake -E tar cf "$out/korvane-win32.zip" --format=zip -- *)

# The installer's components: one a file, its folder INSTALLDIR or SIMULATEDCARDDIR (korvane.wxs).
wxi=$stage/wxi
mkdir -p "$wxi"
{
  echo '<?xml version="1.0" encoding="utf-8"?>'
  echo '<Include>'
} | tee "$wxi/files.wxi" > "$wxi/file-refs.wxi"
for name in "${msi_files[@]}"; do
  case $(dirname "$name") in
    .) directory=INSTALLDIR ;;
    simulated-card) directory=SIMULATEDCARDDIR ;;
    *) echo "pack.sh: no installer folder for $name" >&2; exit 1 ;;
  esac
  id=$(echo "$name" | tr -c 'A-Za-z0-9.\n' '_')
  printf '  <DirectoryRef Id="%s"><Component Id="c_%s" Guid="*"><File Id="f_%s" Name="%s" Source="%s" KeyPath="yes"/></Component></DirectoryRef>\n' \
    "$directory" "$id" "$id" "$(basename "$name")" "$name" >> "$wxi/files.wxi"
  printf '  <ComponentRef Id="c_%s"/>\n' "$id" >> "$wxi/file-refs.wxi"
done
echo '</Include>' | tee -a "$wxi/files.wxi" >> "$wxi/file-refs.wxi"

msi=$out/korvane-win32.msi
rm -f "$msi"
(cd "$stage/msi" && wixl -D Version="$version" -I "$wxi" -o "$msi" "$here/korvane.wxs")
[ -s "$msi" ] || { echo "pack.sh: wixl wrote no $msi" >&2; exit 1; }  # it may fail with status 0
# INSTALLDIR put in front of the system's PATH with korvane.exe's component, and taken away with it
# ("=" set, "-" remove on uninstall, "*" the system's variable; ";[~]" prepends). In front, not
# appended: Wine's installer takes an appended entry away but leaves its ';', one more each time,
# and Windows' takes either away whole. The folder holds no command of the system's name. This wixl
# has no Environment element, so the table and its two actions go in here.
msibuild "$msi" \
  -q "CREATE TABLE \`Environment\` (\`Environment\` CHAR(72) NOT NULL, \`Name\` CHAR(255) NOT NULL LOCALIZABLE, \`Value\` CHAR(255) LOCALIZABLE, \`Component_\` CHAR(72) NOT NULL PRIMARY KEY \`Environment\`)" \
  -q "INSERT INTO \`Environment\` (\`Environment\`, \`Name\`, \`Value\`, \`Component_\`) VALUES ('KorvanePath', '=-*PATH', '[INSTALLDIR];[~]', 'c_korvane.exe')" \
  -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('RemoveEnvironmentStrings', 3300)" \
  -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('WriteEnvironmentStrings', 5200)"
# The upgrade row includes this very version (attributes: migrate features 1, maximum inclusive
# 0x200), so that a version differing only in the fourth field replaces the installed one. This
# libmsi has no UPDATE: the row is replaced.
upgrade_code=$(sed -n 's/.*UpgradeCode="\([^"]*\)".*/\1/p' "$here/korvane.wxs")
msibuild "$msi" \
  -q "DELETE FROM \`Upgrade\` WHERE \`ActionProperty\` = 'WIX_UPGRADE_DETECTED'" \
  -q "INSERT INTO \`Upgrade\` (\`UpgradeCode\`, \`VersionMax\`, \`Attributes\`, \`ActionProperty\`) VALUES ('{$upgrade_code}', '$version', 513, 'WIX_UPGRADE_DETECTED')"
msiinfo export "$msi" Upgrade | grep -q "	$version		513		WIX_UPGRADE_DETECTED" ||
  { echo "pack.sh: the upgrade row of $msi was not replaced" >&2; exit 1; }
