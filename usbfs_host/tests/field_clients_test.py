# SPDX-License-Identifier: MIT
"""The simulated cards as clients nobody here wrote see them: lsusb and
usb-devices (usbutils), pyusb on libusb-1.0 (control transfers as URBs), and
Debian's libusb 0.1 through our library (control transfers by the
synchronous ioctl). Run under the host with two cards, one keyboard and the
counter pattern, with KORVANE_LIBRARY naming libKorvane.so.1 (unset: the
library's cases skip, as in the sanitized build, whose library needs the
sanitizer's runtime loaded first):

  KORVANE_LIBRARY=build/bin/libKorvane.so.1 korvane_usbfs_host --cards 2 --other-devices 1 \
      --pattern counter -- /usr/bin/python3 -m pytest -p no:cacheprovider field_clients_test.py
"""
import ctypes
import errno
import os
import subprocess
import sys
import threading
import time

import pytest
import usb.core
import usb.util

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python", "korvane"))
from sim_control import request_line  # noqa: E402

VENDOR, PRODUCT = 0x0426, 0x1000
CARDS = int(os.environ["KORVANE_USBFS_CARDS"])
OTHER_DEVICES = int(os.environ["KORVANE_USBFS_OTHER_DEVICES"])
PRODUCT_NAME = "Korvane acquisition card"


def control(request):
    """One request on the host's control socket; its reply line."""
    reply = request_line(request)
    assert reply, "the host closed the control socket"
    return reply


def cards():
    """The cards in slot order (the host plugs them in port order)."""
    found = list(usb.core.find(find_all=True, idVendor=VENDOR, idProduct=PRODUCT))
    return sorted(found, key=lambda d: d.port_number)


@pytest.fixture(scope="module")
def card():
    """Slot 0's card, on one pyusb handle for all the tests that use it."""
    device = cards()[0]
    yield device
    usb.util.dispose_resources(device)


def run(*command):
    result = subprocess.run(command, capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    return result


# --- usbutils -------------------------------------------------------------


def test_lsusb_lists_every_card_under_its_whole_name():
    lines = [line for line in run("lsusb").stdout.splitlines() if "ID 0426:1000" in line]
    assert len(lines) == CARDS
    for line in lines:
        assert line.endswith(" " + PRODUCT_NAME), line


def test_lsusb_verbose_reads_strings_qualifier_and_status_from_the_card():
    result = run("lsusb", "-v", "-d", "0426:1000")
    out = result.stdout
    assert out.count("iManufacturer           1 Korvane\n") == CARDS
    assert out.count("iProduct                2 " + PRODUCT_NAME + "\n") == CARDS
    serials = sorted(line.split()[-1] for line in out.splitlines() if line.strip().startswith("iSerial"))
    assert serials == ["KV%06d" % n for n in range(1, CARDS + 1)]
    assert out.count("Device Qualifier (for other device speed):") == CARDS
    assert out.count("Device Status:     0x0000") == CARDS
    # A real high-speed device may stall the debug descriptor; nothing else may fail.
    failures = [line for line in result.stderr.splitlines() if "can't" in line or "cannot" in line]
    assert all("debug descriptor" in line for line in failures), failures


def root_hub_port_status():
    """lsusb's view of the root hub's ports: {port: status line}."""
    out = run("lsusb", "-v", "-s", "001:001").stdout
    ports = {}
    for line in out.splitlines():
        words = line.split()
        if len(words) >= 3 and words[0] == "Port" and words[1].endswith(":"):
            ports[int(words[1][:-1])] = " ".join(words[2:])
    return ports


def test_lsusb_verbose_reads_the_root_hubs_descriptor_and_its_ports():
    result = run("lsusb", "-v")
    failures = [line for line in result.stderr.splitlines() if "can't" in line or "cannot" in line]
    assert all("debug descriptor" in line for line in failures), failures
    assert "nNbrPorts             %d\n" % (CARDS + OTHER_DEVICES) in result.stdout
    # The keyboards on the first ports at low speed, then the cards at high speed.
    expected = {port: "0000.0303 lowspeed power enable connect" for port in range(1, OTHER_DEVICES + 1)}
    expected.update({OTHER_DEVICES + n: "0000.0503 highspeed power enable connect" for n in range(1, CARDS + 1)})
    assert root_hub_port_status() == expected


def test_usb_devices_lists_the_cards_with_their_names_and_endpoints():
    out = run("usb-devices").stdout
    blocks = [b for b in out.split("\n\n") if "Vendor=0426 ProdID=1000" in b]
    assert len(blocks) == CARDS
    for n, block in enumerate(blocks, start=1):
        assert "S:  Manufacturer=Korvane\n" in block
        assert "S:  Product=" + PRODUCT_NAME + "\n" in block
        assert "S:  SerialNumber=KV%06d\n" % n in block
        assert "Spd=480" in block and "Cls=ff(vend.)" in block and "MxPwr=500mA" in block
        for endpoint in ("Ad=02(O) Atr=02(Bulk) MxPS= 512", "Ad=82(I) Atr=02(Bulk) MxPS= 512",
                         "Ad=83(I) Atr=02(Bulk) MxPS= 512"):
            assert endpoint in block, block


def test_sysfs_text_attributes_end_with_a_newline():
    root = os.path.join(os.environ["UMOCKDEV_DIR"], "sys/bus/usb/devices")
    for name in ("usb1", "1-2"):
        folder = os.path.join(root, name)
        for attribute in ("busnum", "devnum", "speed", "version", "bMaxPower", "bConfigurationValue",
                          "bNumInterfaces", "idVendor", "manufacturer", "product", "serial"):
            with open(os.path.join(folder, attribute)) as f:
                text = f.read()
            assert text.endswith("\n") and not text.endswith("\n\n"), (name, attribute, text)
    with open(os.path.join(root, "1-2", "version")) as f:
        assert f.read() == " 2.00\n"


# --- pyusb: control transfers as URBs ------------------------------------------


def test_strings_name_the_card_and_each_serial_is_its_own(card):
    assert usb.util.get_string(card, card.iManufacturer) == "Korvane"
    assert usb.util.get_string(card, card.iProduct) == PRODUCT_NAME
    assert [usb.util.get_string(d, d.iSerialNumber) for d in cards()] == \
        ["KV%06d" % n for n in range(1, CARDS + 1)]


# (bmRequestType, bRequest, wValue, wIndex, wLength) -> the data stage's bytes.
STANDARD = [
    ("status of the device", (0x80, 0x00, 0, 0, 2), [0, 0]),
    ("status of interface 0", (0x81, 0x00, 0, 0, 2), [0, 0]),
    ("status of endpoint 0x83", (0x82, 0x00, 0, 0x83, 2), [0, 0]),
    ("configuration", (0x80, 0x08, 0, 0, 1), [1]),
    ("alternate setting of interface 0", (0x81, 0x0A, 0, 0, 1), [0]),
    ("device descriptor, cut", (0x80, 0x06, 0x0100, 0, 8), [18, 1, 0x00, 0x02, 0xFF, 0, 0, 64]),
    ("configuration header only", (0x80, 0x06, 0x0200, 0, 9), [9, 2, 39, 0, 1, 1, 0, 0x80, 250]),
    ("language table", (0x80, 0x06, 0x0300, 0, 255), [4, 3, 0x09, 0x04]),
    ("device qualifier", (0x80, 0x06, 0x0600, 0, 10), [10, 6, 0x00, 0x02, 0xFF, 0, 0, 64, 1, 0]),
]


@pytest.mark.parametrize("setup,expected", [c[1:] for c in STANDARD], ids=[c[0] for c in STANDARD])
def test_standard_requests_answer_as_a_high_speed_device(card, setup, expected):
    request_type, request, value, index, length = setup
    assert list(card.ctrl_transfer(request_type, request, value, index, length)) == expected


def test_whole_configuration_matches_the_descriptors_pyusb_parsed(card):
    raw = bytes(card.ctrl_transfer(0x80, 0x06, 0x0200, 0, 255))
    assert len(raw) == 39
    endpoints = [e.bEndpointAddress for e in card.get_active_configuration()[(0, 0)]]
    assert endpoints == [0x02, 0x82, 0x83]


STALLS = [
    ("unknown vendor request", (0xC0, 0x55, 0, 0, 2)),
    ("debug descriptor", (0x80, 0x06, 0x0A00, 0, 4)),
    ("string in another language", (0x80, 0x06, 0x0302, 0x0407, 255)),
    ("second configuration", (0x80, 0x06, 0x0201, 0, 9)),
    ("SET_ADDRESS", (0x00, 0x05, 9, 0, 0)),
    ("remote wake-up, not offered", (0x00, 0x03, 1, 0, 0)),
    ("GET_STATUS sent out", (0x02, 0x00, 0, 0x83, 0)),
]


@pytest.mark.parametrize("setup", [c[1] for c in STALLS], ids=[c[0] for c in STALLS])
def test_anything_else_stalls_and_the_control_pipe_recovers(card, setup):
    with pytest.raises(usb.core.USBError) as stall:
        card.ctrl_transfer(*setup)
    assert stall.value.errno == errno.EPIPE
    # A stall on endpoint 0 ends with the request; CLEAR_FEATURE(ENDPOINT_HALT) on it is accepted.
    card.ctrl_transfer(0x02, 0x01, 0, 0x00, 0)
    assert len(card.ctrl_transfer(0xC0, 0x0C, 0, 0, 3)) == 3


def test_halted_endpoint_stalls_reads_until_its_halt_is_cleared(card):
    card.ctrl_transfer(0x02, 0x03, 0, 0x83, 0)  # SET_FEATURE(ENDPOINT_HALT)
    assert list(card.ctrl_transfer(0x82, 0x00, 0, 0x83, 2)) == [1, 0]
    with pytest.raises(usb.core.USBError) as stall:
        card.read(0x83, 512, 1000)
    assert stall.value.errno == errno.EPIPE
    card.clear_halt(0x83)  # USBDEVFS_CLEAR_HALT: the device's CLEAR_FEATURE
    assert list(card.ctrl_transfer(0x82, 0x00, 0, 0x83, 2)) == [0, 0]
    assert len(card.read(0x83, 512, 1000)) == 512


def test_channel_two_echoes_the_message(card):
    message = bytes([5]) + b"hello"
    assert card.write(0x02, message, 1000) == len(message)
    assert bytes(card.read(0x82, 255, 1000)) == message


def test_channel_three_reads_are_the_cards_counter_stream(card):
    start = int(control("position 0").split()[1])
    data = bytes(card.read(0x83, 16384, 1000)) + bytes(card.read(0x83, 1000, 1000))
    assert data == bytes((start + i) & 0xFF for i in range(len(data)))
    assert int(control("position 0").split()[1]) == start + len(data)


# --- the same answers by URB and by the synchronous ioctl ---------------------


class Korvane:
    """Our library on Debian's libusb 0.1 (USBDEVFS_CONTROL), on slot 0's card."""

    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        assert self.lib.mivra_init() == CARDS
        assert self.lib.mivra_open(0) == 0

    def close(self):
        self.lib.mivra_close()


@pytest.fixture
def library(card):
    """The library's connection to slot 0's card, which pyusb's handle gives up for it."""
    if not os.environ.get("KORVANE_LIBRARY"):
        pytest.skip("KORVANE_LIBRARY is not set")
    usb.util.release_interface(card, 0)
    korvane = Korvane(os.environ["KORVANE_LIBRARY"])
    yield korvane
    korvane.close()


def test_vendor_requests_answer_pyusb_as_they_answer_our_library(library, card):
    version = library.lib.mivra_get_version()
    mode = library.lib.mivra_get_mode()
    set_mode = library.lib.mivra_set_mode(3)
    reply = card.ctrl_transfer(0xC0, 0x0C, 0, 0, 3)
    assert reply[1] | reply[2] << 8 == version == 0x0105
    assert card.ctrl_transfer(0xC0, 0x32, 0, 0, 2)[1] == mode == 7
    assert card.ctrl_transfer(0x40, 0x3D, 0, 0, None) == set_mode == 0


# Endpoint-0 faults armed on the host hit the next control transfer, whichever ioctl carries it.
FAULTS = [("stall", "stall 0 0"), ("short", "short 0 0 1"), ("timeout", "timeout 0 0")]


@pytest.mark.parametrize("fault", [f[1] for f in FAULTS], ids=[f[0] for f in FAULTS])
def test_control_faults_are_the_same_for_both_paths(library, card, fault):
    assert control(fault) == "ok"
    begin = time.monotonic()
    by_ioctl = library.lib.mivra_get_version()
    ioctl_seconds = time.monotonic() - begin
    assert control(fault) == "ok"
    begin = time.monotonic()
    try:
        by_urb = ("bytes", list(card.ctrl_transfer(0xC0, 0x0C, 0, 0, 3, timeout=1000)))
    except usb.core.USBError as e:
        by_urb = ("errno", e.errno)
    urb_seconds = time.monotonic() - begin
    # The library reads its buffer whatever the outcome: a stall or a
    # timeout leaves the request code there (0x0C in byte 1), one byte the
    # version's low byte missing.
    expected = {"stall": (("errno", errno.EPIPE), 0x0C), "short": (("bytes", [0]), 0x0C),
                "timeout": (("errno", errno.ETIMEDOUT), 0x0C)}[fault.split()[0]]
    assert by_urb == expected[0]
    assert by_ioctl & 0xFF == expected[1]
    if fault.startswith("timeout"):
        # Both wait out the caller's timeout (the library's and ours are 1000 ms).
        assert 0.9 < ioctl_seconds < 5 and 0.9 < urb_seconds < 5
    # The fault was used up: the next request is answered, on both paths.
    assert len(card.ctrl_transfer(0xC0, 0x0C, 0, 0, 3)) == 3
    assert library.lib.mivra_get_version() == 0x0105


# --- last: the card leaves the bus ------------------------------------------


def test_unplug_during_a_control_transfer_fails_it_with_enodev():
    slot = CARDS - 1
    card = cards()[slot]
    assert control("timeout %d 0" % slot) == "ok"
    outcome = {}

    def transfer():
        try:
            card.ctrl_transfer(0xC0, 0x0C, 0, 0, 3, timeout=10000)
            outcome["error"] = None
        except usb.core.USBError as e:
            outcome["error"] = e.errno

    worker = threading.Thread(target=transfer)
    worker.start()
    time.sleep(0.3)
    assert control("unplug %d" % slot) == "ok"
    worker.join(5)
    assert not worker.is_alive(), "the transfer outlived the card"
    assert outcome["error"] == errno.ENODEV
    usb.util.dispose_resources(card)
    assert root_hub_port_status()[OTHER_DEVICES + slot + 1] == "0000.0100 power", "the card's port is empty"
    # The host carries on: the card comes back and answers a new process
    # (this one's libusb-1.0 learns of arrivals from uevents, which the host
    # does not send).
    assert control("replug %d" % slot).startswith("ok ")
    assert run("lsusb", "-v", "-d", "0426:1000").stdout.count("iSerial                 3 KV") == CARDS
