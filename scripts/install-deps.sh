#!/usr/bin/env bash
# Installs, with apt-get, the Debian 12 packages the project builds, runs and
# tests with. Packages already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  libusb-dev                              # libusb 0.1: the library's USB layer
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev fonts-arphic-uming         # the test program and its dialog font
  umockdev libumockdev-dev libglib2.0-dev # the simulated card on emulated usbfs
  udev                                    # udevadm, for the rules file
  xvfb xauth xdotool x11-utils imagemagick  # a real window without a display, clicks, screenshots
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
