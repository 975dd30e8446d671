#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Writes the hand-made cases of the card library fuzzer's corpus (fuzz/corpus/card_library_fuzzer/),
# in the input format that card_library_fuzzer.cpp and fake_libusb.h describe. Run it after a change
# of that format; cases the fuzzer found are kept as they were written.
import os
import struct

LIB_MAIN, DLL_VERSION, INIT, OPEN, CLOSE, GET_VERSION, GET_MODE, SET_MODE, READ_CHANNEL, WRITE_CHANNEL, READ_CHANNEL3 = range(11)
KORVANE, VENDOR_ONLY, PRODUCT_ONLY, OWN_IDS = range(4)
OK = b"\x00"          # status answers and usb_open: success
FAIL = b"\x06\x01"    # a status answer that fails with -EIO
NO_HANDLE = b"\x03"   # usb_open gives no handle


def u16(v): return struct.pack("<H", v)
def u32(v): return struct.pack("<I", v & 0xFFFFFFFF)


def device(kind=KORVANE, vendor=0, product=0, devnum=1, first=False):
    descriptor = bytes([18, 1]) + u16(0x200) + bytes([0, 0, 0, 64]) + u16(vendor) + u16(product) + u16(0x100) + bytes([0, 0, 0, 1])
    return bytes([kind | (0x80 if first else 0)]) + descriptor + bytes([devnum])


def find_busses(new=0, leaving=0):
    if new == 0 and leaving == 0:
        return b"\x00"
    return bytes([new if new else 4, leaving]) + b"".join(u32(n) + b"\x00" for n in range(new))


def find_devices(per_bus):
    """per_bus: for each bus in list order, (leaving mask, [devices]) or None for no change."""
    out = b""
    for change in per_bus:
        if change is None:
            out += b"\x00"
            continue
        leaving, devices = change
        out += bytes([len(devices) if devices else 17]) + u16(leaving) + b"".join(devices)
    return out


def init(busses, devices):
    """mivra_init on a USB layer with its driver: the answers of usb_find_busses and usb_find_devices."""
    return bytes([INIT]) + b"\x00" + busses + devices


def init_without_driver(version):
    return bytes([INIT]) + version


def reply(data, result=b"\x00", written=None):
    """An in transfer: `written` bytes arrive (all asked when None), `result` is the result answer."""
    count = b"\x00" if written is None else bytes([written + 1])
    return count + result + bytes(data)[:written]


def open_card(index, answers=OK + OK + OK):
    """mivra_open; `answers` for usb_open, usb_set_configuration and usb_claim_interface, empty when
    the index names no card."""
    return bytes([OPEN]) + u32(index) + answers


CASES = {
    # libusb reports 300 bytes for the 255 asked on 0x82; the caller's 512-byte buffer may get 255.
    "read_channel_count_above_asked":
        init(find_busses(new=1), find_devices([(0, [device()])]))
        + open_card(0)
        + bytes([READ_CHANNEL]) + u32(512) + reply(range(255), result=b"\x04" + bytes([44]))
        + bytes([GET_MODE]) + reply([0, 7]),
    # Thirteen cards on three busses, seven on the first among other devices: ten are stored (the
    # walk ends at the tenth, mid-bus), the tenth opens, the eleventh index names no card, and only
    # the low 8 bits of the index count.
    "thirteen_cards_on_three_busses":
        init(find_busses(new=3),
             find_devices([(0, [device(devnum=n) for n in range(1, 8)] + [device(OWN_IDS, 0x046D, 0xC31C, 9)]),
                           (0, [device(devnum=n) for n in range(1, 6)] + [device(VENDOR_ONLY, product=0x2000)]),
                           (0, [device()])]))
        + open_card(9) + open_card(10, b"") + open_card(0xFFFFFF00, OK * 5) + open_card(0x101, OK * 5)
        + bytes([CLOSE]) + OK + OK,
    # The vendor with another product, the product with another vendor: not cards.
    "near_miss_ids":
        init(find_busses(new=1),
             find_devices([(0, [device(VENDOR_ONLY, product=0x1001), device(PRODUCT_ONLY, vendor=0x0427),
                                device(OWN_IDS, 0x0426, 0x1000, 3)])]))
        + open_card(1, b"") + open_card(0),
    # No version record, then a driver major of -1: no scan.
    "driver_unavailable":
        init_without_driver(b"\x01") + init_without_driver(b"\x02") + open_card(0, b""),
    # Cards leave (their records freed) and the index of the last one names no card any more.
    "cards_leave":
        init(find_busses(new=1), find_devices([(0, [device(devnum=n) for n in range(1, 4)])]))
        + init(find_busses(), find_devices([(0b010, [])]))
        + open_card(2, b"") + open_card(1),
    # A bus leaves with its cards while a connection is open; the connection stays.
    "bus_leaves_while_connected":
        init(find_busses(new=2), find_devices([(0, [device()]), (0, [device(), device()])]))
        + open_card(2)
        + init(find_busses(leaving=0b10), find_devices([None]))
        + bytes([READ_CHANNEL3]) + u16(512) + reply(range(256), written=100)
        + bytes([CLOSE]) + OK + OK,
    # usb_open gives no handle; the configuration fails; the claim fails; a second open closes the
    # first handle; release and close fail.
    "open_failures":
        init(find_busses(new=1), find_devices([(0, [device(), device()])]))
        + open_card(0, NO_HANDLE) + open_card(0, OK + FAIL) + open_card(1, OK + OK + OK + OK + b"\x07\x05")
        + open_card(1, OK + OK + OK + OK + OK)
        + bytes([CLOSE]) + FAIL + FAIL + bytes([CLOSE]),
    # Every exchange with no connection: status 1 and no USB call.
    "exchanges_without_connection":
        bytes([GET_VERSION, GET_MODE, SET_MODE]) + u32(7) + bytes([READ_CHANNEL]) + u32(512)
        + bytes([WRITE_CHANNEL]) + u32(0) + b"\x02\x10\x20" + bytes([READ_CHANNEL3]) + u16(512) + bytes([CLOSE]),
    # Replies in full, short, failed and over-reported; a read on 0x82 leaves bytes 2-5 as the
    # next request's wValue and wIndex; frames of 0 and 255 bytes on 0x02.
    "exchanges":
        init(find_busses(new=1), find_devices([(0, [device()])])) + open_card(0)
        + bytes([GET_VERSION]) + reply([0, 5, 1])
        + bytes([GET_VERSION]) + reply([9], written=1)
        + bytes([GET_MODE]) + reply([0, 7], result=b"\x06\x00")
        + bytes([READ_CHANNEL]) + u32(2) + reply([0x10, 0x20, 1, 0, 2, 0], written=6)
        + bytes([GET_MODE]) + reply([0, 3], result=b"\x04\x10")
        + bytes([SET_MODE]) + u32(0xFFFFFFFF) + b"\x00"
        + bytes([SET_MODE]) + u32(1) + b"\x06\x00"
        + bytes([READ_CHANNEL]) + u32(0x80000000) + reply(range(40), written=40)
        + bytes([READ_CHANNEL]) + u32(512) + reply([0xEE] * 10, result=b"\x06\x00", written=10)
        + bytes([WRITE_CHANNEL]) + u32(99) + b"\x00" + b"\x00"
        + bytes([WRITE_CHANNEL]) + u32(0) + b"\xff" + bytes(range(255)) + b"\x04\x01"
        + bytes([READ_CHANNEL3]) + u16(512) + reply(range(256), result=b"\x03", written=200)
        + bytes([READ_CHANNEL3]) + u16(512) + reply([], result=b"\x06\x00", written=0)
        + bytes([READ_CHANNEL3]) + u16(0) + reply([])
        + bytes([CLOSE]) + OK + OK,
    # Loader reasons: attach runs usb_init, detach and the thread reasons nothing.
    "lib_main_reasons":
        bytes([LIB_MAIN, 1, LIB_MAIN, 0, LIB_MAIN, 2, LIB_MAIN, 3, LIB_MAIN, 200, DLL_VERSION]),
}

corpus = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "corpus", "card_library_fuzzer")
os.makedirs(corpus, exist_ok=True)
for name, data in CASES.items():
    with open(os.path.join(corpus, name), "wb") as f:
        f.write(data)
