#!/bin/sh
# SPDX-License-Identifier: MIT
# high_dpi_test.sh BUILD_DIR PROGRAM_TEST_EXE: the program at 144 dpi (Windows' 150 %), in a copy of
# the plain prefix whose screen is set so (LogPixels, the value Windows' scale setting writes), on an
# X display of its own: the view's picture grows with the dialog and its fonts, and a message box's
# text still fits in its scaled font.
set -u
build=$1
exe=$2
top=$(cd "$(dirname "$0")/../../.." && pwd)
wineserver -w  # the plain prefix's registry written out before it is copied
work=$(mktemp -d)
trap 'WINEPREFIX=$work/prefix wineserver -k 2>/dev/null; rm -rf "$work"' EXIT
cp -a "$build/wineprefix-plain" "$work/prefix" || exit 1
export WINEPREFIX=$work/prefix
for key in 'HKCU\Control Panel\Desktop' 'HKCC\Software\Fonts'; do
  wine reg add "$key" /v LogPixels /t REG_DWORD /d 144 /f >/dev/null || exit 1
done
wineserver -w
KORVANE_EXPECT_DPI=144 "$top/scripts/wine-xvfb.sh" "$exe" \
  --gtest_filter=ProgramTest.ViewGrowsWithTheScreensDpi:ProgramTest.MessageBoxTextShowsInFull
