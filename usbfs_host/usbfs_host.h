// SPDX-License-Identifier: MIT
// This folder depends on umockdev and GLib, Linux's usbfs headers and the simulated card; its tests add libusb 0.1, GoogleTest, the card library and, for the dialog test, the test program on Qt Test.
//
// korvane_usbfs_host puts simulated Korvane cards under the real USB stack:
// it builds a umockdev testbed with a sysfs device and a /dev/bus/usb/BBB/DDD
// node per card, answers the usbfs ioctls of those nodes from the card model
// on umockdev's worker thread, and runs a command with umockdev's preload so
// that the command's libusb 0.1 finds and drives the cards as if they were
// plugged in.
//
//   korvane_usbfs_host [--cards N] [--other-devices M] [--pattern counter|sine]
//                      [--pacing] [--drop-in] -- command args...
//   korvane_usbfs_host --help | --version
//
// Installed, it is korvane-sim (korvane-sim.1). --drop-in runs the command on
// the drop-in libusb of virtual_usb/ instead (its folder first on
// LD_LIBRARY_PATH, KORVANE_SIM_CARDS and KORVANE_SIM_PACING set).
//
// The host exits with the command's exit code (128 + signal if it was
// killed). All devices sit on bus 001: the other devices (USB keyboards)
// first, from device number 002, then the cards; a replugged card gets the
// next free number, as with the kernel.
//
// The command's environment gets:
//   LD_PRELOAD, UMOCKDEV_DIR  umockdev's preload and the testbed root
//   KORVANE_USBFS_CONTROL     the control socket (below)
//   KORVANE_USBFS_CARDS, KORVANE_USBFS_OTHER_DEVICES  what the bus holds
//   ASAN_OPTIONS              gains verify_asan_link_order=0, because the
//                             preload comes before an ASan runtime
//
// Control channel: a Unix stream socket. Each request is one line, each
// reply one line, "ok[ value]" or "error <reason>". CARD is the card's slot
// (0 .. N-1, in the order the host created the cards; the card library's
// index follows the bus scan and may differ). EP is the endpoint in hex.
//   unplug CARD             the card leaves the bus: its node and sysfs entry
//                           go, and every ioctl on a handle still open on it
//                           fails with ENODEV
//   replug CARD             a fresh card (power-on state) arrives in the slot
//                           under a new device number; replies "ok DEVNUM"
//   short CARD EP N         the next URB on EP moves only N bytes
//   stall CARD EP           the next URB on EP completes with -EPIPE, 0 bytes
//   timeout CARD EP         the next URB on EP never completes until discarded
//   config CARD on|off      SETCONFIGURATION fails with EBUSY while on
//   position CARD           replies "ok BYTES": bytes the card streamed on 0x83
#pragma once

#include <string>

namespace usbfs_host {

inline constexpr const char *kControlEnv = "KORVANE_USBFS_CONTROL";
inline constexpr const char *kCardsEnv = "KORVANE_USBFS_CARDS";
inline constexpr const char *kOtherDevicesEnv = "KORVANE_USBFS_OTHER_DEVICES";

// For commands run by the host: sends one control request over the socket
// that KORVANE_USBFS_CONTROL names and returns the reply line without its
// newline; "error ..." when the socket cannot be used.
std::string control_request(const std::string &request);

}  // namespace usbfs_host
