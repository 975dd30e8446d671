# SPDX-License-Identifier: MIT
"""Which card is which, from Python and from the korvane tool alike, on the usbfs host's cards: one
order by (bus, address), three ways to name a card, the fixture's names for its slots; a card
shared between threads and interrupted by Ctrl+C."""
import json
import os
import pathlib
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import korvane
from korvane.testing import SimulatedCards

KORVANE = os.environ.get("KORVANE_TOOL") or str(pathlib.Path(os.environ.get("KORVANE_SIM", "")).parent / "korvane")


def places(cards):
    return [(c.bus, c.address) for c in cards]


def tool(korvane_sim, *args):
    result = korvane_sim.run([KORVANE, *args, "--json"], capture_output=True, text=True)
    return result.returncode, json.loads(result.stdout or "{}")


# Twelve cards after two other devices, and after replugs that give cards new, higher addresses: the
# module and the tool list them by (bus, address), the same indices, and the fixture names each
# slot's card as they see it.
@pytest.mark.korvane_sim(cards=12, other_devices=2)
def test_one_order_for_the_module_the_tool_and_the_fixture(korvane_sim):
    for replugged in ([], [3, 0, 7]):
        for slot in replugged:
            korvane_sim.unplug(slot)
            korvane_sim.replug(slot)
        found = korvane.scan()
        assert places(found) == sorted(places(found)) and len(found) == 12
        assert [c.index for c in found] == list(range(12))
        by_serial = {c.serial: c for c in found}
        for slot in range(12):
            named = korvane_sim.card(slot)
            assert named.serial == f"KV{slot + 1:06d}" and by_serial[named.serial].name == named.name
        assert [c.name for c in found] == sorted(korvane_sim.card(s).name for s in range(12))
        status, listed = tool(korvane_sim, "scan")
        assert status == 0
        assert [(c["index"], c["bus_address"], c["serial"]) for c in listed["list"]] == \
            [(c.index, c.name, c.serial) for c in found]
    assert korvane_sim.card(3).name != "001.007"  # replugged: a new address, the same serial
    assert korvane_sim.card("KV000004").slot == 3


# Every way to name a card opens the same card from the module and from the tool; what names no
# card, or two, is an error that says what was asked and what is there.
@pytest.mark.korvane_sim(cards=12, other_devices=1)
def test_cards_by_index_place_and_serial(korvane_sim):
    found = korvane.scan()
    rows = [("10", found[10]), ("11", found[11]), (found[4].name, found[4]), ("1.%d" % found[6].address, found[6]),
            ("KV000012", next(c for c in found if c.serial == "KV000012"))]
    for name, expected in rows:
        key = int(name) if name.isdigit() else name
        with korvane.open(key) as card:
            assert card.info.name == expected.name, name
        status, info = tool(korvane_sim, "info", "--card", name)
        assert status == 0 and info["bus_address"] == expected.name, (name, info)
    missing = [
        (12, "12", "no card at index 12: 12 cards attached (index 0 to 11)"),
        ("001.099", "001.099", "no card at 001.099: 12 cards attached (001.003, "),
        ("KV000013", "KV000013", "no card with serial KV000013: 12 cards attached (KV000001 at 001.003, "),
    ]
    for key, name, text in missing:
        with pytest.raises(korvane.NoCard) as raised:
            korvane.open(key)
        assert str(raised.value).startswith(text), raised.value
        status, info = tool(korvane_sim, "info", "--card", name)
        assert status == 3 and info["error"].startswith(text), info
    for key, error in [(True, TypeError), (False, TypeError), (b"001.003", TypeError), (1.0, TypeError),
                       (-1, ValueError), ("", ValueError), ("KV 1", ValueError), ("1.x", ValueError)]:
        with pytest.raises(error):
            korvane.open(key)
    result = korvane_sim.run([KORVANE, "info", "--card", "1.x"], capture_output=True, text=True)
    assert result.returncode == 2 and "not a card" in result.stderr


@pytest.mark.korvane_sim(cards=2)
def test_the_fixture_aims_faults_by_serial(korvane_sim):
    second = korvane_sim.card("KV000002")
    korvane_sim.short("KV000002", 0x83, 7)
    with korvane.open(korvane_sim.card(0).serial) as first:
        assert len(first.read_block()) == 512
    with korvane.open(second.name) as card:
        assert len(card.read_block()) == 7
    for bad, error in [(True, TypeError), (b"KV000001", TypeError), ("KV000003", Exception), (2, Exception)]:
        with pytest.raises(error):
            korvane_sim.card(bad)


# Testbeds one after another with different devices: attaching makes libusb forget the earlier
# one's records, so the card is at its own place and the other device is no card.
@pytest.mark.korvane_sim(cards=2)
def test_a_second_testbed_with_other_devices_is_seen_as_it_is(korvane_sim):
    assert [c.name for c in korvane.scan()] == ["001.002", "001.003"]
    with SimulatedCards(cards=1, other_devices=1, host=os.environ.get("KORVANE_SIM")) as second:
        found = korvane.scan()
        assert [(c.name, c.serial) for c in found] == [(second.card(0).name, "KV000001")] == [("001.003", "KV000001")]
    assert [c.name for c in korvane.scan()] == ["001.002", "001.003"]


# close() from another thread while a read runs: the reader gets Error("the card is closed"), never a
# crash; the same script on the usbfs host (real libusb) and on the drop-in libusb.
CLOSE_DURING_READ = """
import os, sys, tempfile, threading, time, korvane
card = korvane.open()
failures = []
recording = os.path.join(tempfile.mkdtemp(), "closed.raw")
def reader():
    try:
        while True:
            if sys.argv[1] == "record":
                card.record(recording, seconds=30)
            else:
                card.read(64, 512)
    except korvane.Error as error:
        failures.append(str(error))
thread = threading.Thread(target=reader)
thread.start()
time.sleep(0.3)
closing = time.monotonic()
card.close()  # ends the recording at its next block, not after the 30 s it asked
assert time.monotonic() - closing < 10
thread.join(10)
assert not thread.is_alive()
assert failures == ["the card is closed"], failures
if sys.argv[1] == "record":  # finished with what came before the close
    assert os.path.getsize(recording) > 0
for call in (lambda: card.read(1), lambda: card.read_block(), lambda: card.version, lambda: card.clear_halt(0x83)):
    try:
        call()
    except korvane.Error as error:
        assert str(error) == "the card is closed"
    else:
        raise AssertionError("a closed card answered")
card.close()
print("ok")
"""


@pytest.mark.korvane_sim(pacing=True)
@pytest.mark.parametrize("transport", ["usbfs", "drop-in"])
@pytest.mark.parametrize("call", ["read", "record"])
def test_close_during_a_read_from_another_thread(korvane_sim, transport, call):
    if transport == "usbfs":
        result = korvane_sim.run([sys.executable, "-c", CLOSE_DURING_READ, call], capture_output=True, text=True,
                                 timeout=60)
    else:
        env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "UMOCKDEV_DIR")}
        result = subprocess.run([os.environ["KORVANE_SIM"], "--drop-in", "--pacing", "--",
                                 sys.executable, "-c", CLOSE_DURING_READ, call],
                                env=env, capture_output=True, text=True, timeout=60)
    assert result.returncode == 0 and result.stdout.strip() == "ok", result.stderr


# Ctrl+C during a long read is a KeyboardInterrupt at the next block (not at the read's end, 5 s
# away), with the whole blocks read so far; the same for read_block() inside stream().
@pytest.mark.korvane_sim(pacing=True)
@pytest.mark.parametrize("how", ["read", "read_into", "stream"])
def test_ctrl_c_during_a_paced_read(korvane_sim, how):
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    received = []
    try:
        with korvane.open() as card:
            timer = threading.Timer(0.3, signal.raise_signal, args=(signal.SIGINT,))
            start = time.monotonic()
            timer.start()
            with pytest.raises(KeyboardInterrupt) as raised:
                if how == "read":
                    card.read(40000)  # 5 s at the bus's pace
                elif how == "read_into":
                    card.read_into(np.empty(40000 * 512, np.uint8))
                else:
                    for block in card.stream(seconds=5, block_size=512):
                        received.append(block)
            took = time.monotonic() - start
            timer.join()
    finally:
        signal.signal(signal.SIGINT, previous)
    assert took < 2.5, f"KeyboardInterrupt came {took:.2f} s after the read began, 0.3 s after Ctrl+C"
    if how == "stream":
        data = np.concatenate(received + [raised.value.blocks.ravel()] if hasattr(raised.value, "blocks") else received)
    else:
        data = raised.value.blocks.ravel()
        assert raised.value.blocks.shape[1] == 512 and 0 < len(raised.value.blocks) < 40000
    np.testing.assert_array_equal(data, (np.arange(len(data)) & 0xFF).astype(np.uint8))
