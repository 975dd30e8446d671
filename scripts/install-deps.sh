#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs, with apt-get, the Debian 12 packages the project builds, runs and
# tests with. Packages already present are left alone.
#   install-deps.sh          everything: build, tests, Windows cross build, packaging
#   install-deps.sh --run    only what building and running KorvaneTest needs
set -euo pipefail

run_packages=(
  build-essential cmake pkg-config
  libusb-dev                              # libusb 0.1: the library's USB layer
  qt6-base-dev fonts-arphic-uming         # the test program and its dialog font
  umockdev libumockdev-dev libglib2.0-dev # the simulated card on emulated usbfs
  libcli11-dev libpng-dev zlib1g-dev libarchive-dev  # the korvane command-line tool (options, PNG, sigrok sessions)
  xvfb xauth xdotool x11-utils imagemagick  # a real window without a display, clicks, screenshots
  openbox                                 # the window manager around that window
)
test_packages=(
  git udev                                # udevadm, for the rules file
  libgtest-dev libgmock-dev libbenchmark-dev googletest
  clang libclang-rt-14-dev llvm           # libFuzzer targets and their coverage
  devscripts                              # hardening-check
  debootstrap                             # the fresh-machine check of run.sh
  usbutils python3-usb                    # lsusb, usb-devices and pyusb (libusb-1.0) against the simulated card
  libusb-1.0-0-dev                        # the libusb-1.0 rows of the usbfs benchmark
  sigrok-cli sox pulseview                # the field's tools that open our recordings
  strace                                  # the order of a recording's fsync and rename calls
  pybind11-dev python3-dev python3-numpy python3-pytest dh-python  # the Python module, its tests and package
  wixl msitools                           # the Windows installer (MSI), and msibuild for its PATH entry
  wmctrl                                  # the window manager's view of the windows
  dpkg-dev debhelper fakeroot lintian appstream desktop-file-utils librsvg2-bin  # Debian packages and their checks
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-i686-dev  # 32-bit Windows build
  wine wine32:i386                        # runs the Windows build's tests
  libstb-dev                              # stb_image_write: the Windows build's PNG encoder
  qemu-system-x86 linux-image-amd64 busybox-static  # the VM tests: Debian's kernel (dummy_hcd, gadgetfs) in QEMU
  usbip                                   # USB/IP's usbip and usbipd, in the VM tests
)

packages=("${run_packages[@]}")
[ "${1:-}" = --run ] || packages+=("${test_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

# An :i386 package is found only once dpkg knows the architecture and apt has its lists.
add_i386=
case " ${missing[*]} " in
  *":i386 "*) dpkg --print-foreign-architectures | grep -qx i386 || add_i386=1 ;;
esac

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  sudo=(sudo)
elif command -v sudo >/dev/null 2>&1 && [ -t 0 ]; then
  sudo=(sudo)   # asks for the password on the terminal
else
  # The whole sequence, to be run as it stands in a root shell.
  echo "install-deps.sh: missing Debian packages; as root run:${add_i386:+ dpkg --add-architecture i386 &&}" \
       "apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
[ -z "$add_i386" ] || "${sudo[@]}" dpkg --add-architecture i386
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
