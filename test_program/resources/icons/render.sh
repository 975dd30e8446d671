#!/bin/sh
# SPDX-License-Identifier: MIT
# Renders the hicolor PNGs from KorvaneTest.svg; run after changing the SVG and commit the PNGs.
set -eu
cd "$(dirname "$0")"
for size in 16 32 48 64 128; do
  rsvg-convert -w "$size" -h "$size" KorvaneTest.svg -o "KorvaneTest-$size.png"
done
