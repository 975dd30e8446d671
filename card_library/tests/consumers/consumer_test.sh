#!/bin/sh
# SPDX-License-Identifier: MIT
# A program built against the installed library alone, as a user of the package builds one.
# consumer_test.sh pkg-config|cmake BUILD_DIR VIRTUAL_USB_DIR USBFS_HOST
# Installs the library's two components from BUILD_DIR into a temporary tree, builds the consumer
# program against the installed files alone and runs it on simulated cards:
#   pkg-config  DESTDIR with prefix /opt/korvane, used through PKG_CONFIG_SYSROOT_DIR;
#               the program as C99 and as C++; run on the drop-in libusb
#   cmake       --prefix; find_package(Korvane CONFIG); run behind the real libusb on usbfs, as is the
#               installed device-access-check, which runs its program from the library folder
set -eu
mode=$1 build=$2 virtual_usb=$3 usbfs_host=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "consumer_test: $*" >&2; exit 1; }

case $mode in
pkg-config)
  root=$work/root
  for component in libkorvane1 libkorvane-dev; do
    DESTDIR=$root cmake --install "$build" --prefix /opt/korvane --component "$component" >/dev/null
  done
  prefix=$root/opt/korvane
  # Every file under DESTDIR and the prefix; the udev rules under the prefix too, the plugdev
  # alternative beside them but not in rules.d.
  [ -z "$(find "$work" -mindepth 1 -maxdepth 1 ! -name root)" ] || fail "files outside DESTDIR"
  [ -z "$(find "$root" -mindepth 1 -maxdepth 1 ! -name opt)" ] || fail "files outside the prefix"
  for rule in 60-korvane.rules 61-korvane-uaccess.rules; do
    [ -f "$prefix/lib/udev/rules.d/$rule" ] || fail "$rule is not in <prefix>/lib/udev/rules.d"
  done
  [ ! -e "$prefix/lib/udev/rules.d/61-korvane-plugdev.rules" ] || fail "the plugdev rule is installed into rules.d"
  [ -n "$(find "$prefix" -name 61-korvane-plugdev.rules)" ] || fail "the plugdev rule is not shipped"

  pc=$(find "$prefix" -name korvane.pc)
  [ -n "$pc" ] || fail "no korvane.pc installed"
  # The staged tree as pkg-config's sysroot, as for any package staged under DESTDIR.
  export PKG_CONFIG_PATH=$(dirname "$pc") PKG_CONFIG_SYSROOT_DIR=$root
  cflags=$(pkg-config --cflags korvane)
  libs=$(pkg-config --libs korvane)
  case "$cflags $libs" in *"$prefix"*) ;; *) fail "korvane.pc does not point into the installed tree: $cflags $libs" ;; esac
  cc -std=c99 -pedantic -Wall -Wextra -Werror $cflags "$here/consumer.c" $libs -o "$work/consumer"
  c++ -x c++ -std=c++17 -pedantic -Wall -Wextra -Werror $cflags "$here/consumer.c" $libs -o "$work/consumer++"
  libdir=$(pkg-config --variable=libdir korvane)
  for program in consumer consumer++; do
    LD_LIBRARY_PATH=$virtual_usb:$libdir KORVANE_SIM_CARDS=2 KORVANE_SIM_PACING=0 "$work/$program"
  done
  ;;
cmake)
  prefix=$work/prefix
  for component in libkorvane1 libkorvane-dev; do
    cmake --install "$build" --prefix "$prefix" --component "$component" >/dev/null
  done
  cmake -S "$here/cmake" -B "$work/build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$work/build" >/dev/null
  "$usbfs_host" --cards 2 -- "$work/build/consumer"
  "$usbfs_host" --cards 1 -- "$prefix/share/korvane/device-access-check" ||
    fail "device-access-check exits $?, not 0, on a card this user can open"
  ;;
*)
  fail "unknown mode $mode"
  ;;
esac
