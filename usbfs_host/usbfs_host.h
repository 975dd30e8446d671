// SPDX-License-Identifier: MIT
// korvane_usbfs_host as its users meet it (what it does, its options, the command's environment,
// the control channel), and the control client of the commands it runs.
//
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
//                      [--pacing] [--idle-limit SECONDS] [--drop-in] -- command args...
//   korvane_usbfs_host --help | --version
//
// Installed, it is korvane-sim (korvane-sim.1). --drop-in runs the command on
// the drop-in libusb of virtual_usb/ instead (its folder first on
// LD_LIBRARY_PATH, KORVANE_SIM_CARDS and KORVANE_SIM_PACING set).
//
// The host exits with the command's exit code (128 + signal if it was
// killed), or with 125 and one line on standard error when it cannot build
// the bus (for instance when TMPDIR is no writable folder, too long for
// the testbed's socket paths, or full), leaving no testbed behind. The
// command starts with every signal at its default action and none
// blocked; a watcher process stops it (SIGTERM, SIGKILL 2 s later) and
// removes the testbed should the host itself be killed. The testbed
// folder is 0700 and its sockets 0600 whatever the umask: only the host's
// user (and root) may connect. With --pacing each card keeps its own pace
// (4.096 MB/s on 0x83); the cards share only the high-speed bus's 53.248
// MB/s, and no card's pace delays another's URBs. All devices sit on bus
// 001, below its root hub (device 001, "usb1" in sysfs): the other devices
// (USB keyboards) first, from device number 002, then the cards; a replugged
// card gets the next free number after the last one given, wrapping round
// from 127 to 2, as with the kernel.
//
// The command's environment gets:
//   LD_PRELOAD, UMOCKDEV_DIR  umockdev's preload and the testbed root; before
//                             the preload, a lock that keeps programs started
//                             together from racing for umockdev's uevent
//                             socket names (event_socket_lock.c)
//   KORVANE_USBFS_CONTROL     the control socket (below)
//   KORVANE_USBFS_CARDS, KORVANE_USBFS_OTHER_DEVICES  what the bus holds
//   ASAN_OPTIONS              gains verify_asan_link_order=0, because the
//                             preload comes before an ASan runtime
//
// Control channel: a Unix stream socket; up to 64 clients at once (the
// next one gets "error too many connections (64)" and is disconnected), a
// client that sends no whole line for the idle limit (--idle-limit,
// default 10 s) is disconnected.
// Each request is one line of at most 4096 bytes before its newline (a
// longer one gets an error and the connection ends), each reply one line,
// "ok[ value]" or "error <reason>". Words are separated by single spaces.
// CARD is the card's slot (0 .. N-1, in the order the host created the
// cards; the card library's index follows the bus scan and may differ), in
// decimal. EP is the endpoint in hex, one or two digits (0x allowed); EP 0
// is the control pipe, where a fault hits the next control transfer.
// control_request.h holds the grammar.
//   unplug CARD             the card leaves the bus: its node and sysfs entry
//                           go, URBs in flight complete with -ESHUTDOWN, and
//                           every other ioctl on a handle still open on it
//                           fails with ENODEV (reaps once nothing is left)
//   replug CARD             a fresh card (power-on state) arrives in the slot
//                           under a new device number; replies "ok DEVNUM"
//                           ("error TMPDIR ... is full" leaves it unplugged)
// A fault hits the next URB on EP, or the next COUNT in a row when a count
// follows (short 0 83 0 10: ten URBs that move nothing).
//   short CARD EP N         the next URB on EP moves only N bytes
//   stall CARD EP           the next URB on EP completes with -EPIPE, 0 bytes
//   timeout CARD EP         the next URB on EP never completes until discarded
//                           (EP 0: the next control transfer, by URB or by
//                           USBDEVFS_CONTROL alike; a synchronous one fails
//                           with ETIMEDOUT after its own timeout)
//   corrupt CARD EP         the next URB on EP moves all its bytes, but the
//                           last byte moved has its bits inverted (XOR 0xFF):
//                           on an IN endpoint the command reads it so, on an
//                           OUT endpoint the card gets it so (EP 0: the data
//                           stage of the next control transfer)
//   config CARD on|off      SETCONFIGURATION fails with EBUSY while on
//   position CARD           replies "ok BYTES": bytes the card streamed on 0x83
#pragma once

#include <string>

namespace korvane::usbfs_host {

inline constexpr const char* kControlEnv = "KORVANE_USBFS_CONTROL";
inline constexpr const char* kCardsEnv = "KORVANE_USBFS_CARDS";
inline constexpr const char* kOtherDevicesEnv = "KORVANE_USBFS_OTHER_DEVICES";

// For commands run by the host: sends one control request over the socket
// that KORVANE_USBFS_CONTROL names and returns the reply line without its
// newline; "error ..." when the socket cannot be used.
std::string control_request(const std::string& request);

}  // namespace korvane::usbfs_host
