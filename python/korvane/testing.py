# SPDX-License-Identifier: MIT
"""pytest plugin: ``korvane_sim``, simulated Korvane cards on an emulated usbfs for one test.

The fixture starts ``korvane-sim`` (the usbfs host of the korvane-sim package), which builds a umockdev
testbed with the cards, and points this process at it for the test's duration, so ``korvane.open()``
in the test, and any program the test runs through ``korvane_sim.run()``, drive the simulated cards
through the real libusb 0.1 exactly as they would a card on the bus. After the test the host stops
and the testbed is gone.

Parameters, by marker or by indirect parametrisation (the same names)::

    @pytest.mark.korvane_sim(cards=2, pattern="counter", pacing=True, faults=["stall 0 83"])
    def test_two_cards(korvane_sim): ...

    @pytest.mark.parametrize("korvane_sim", [{"cards": 1}, {"cards": 3}], indirect=True)
    def test_any_count(korvane_sim): ...

cards (default 1), other_devices (0), pattern ("counter" or "sine", default "counter"),
pacing (False: as fast as the host can; True: a USB 2.0 high-speed bus's pace), faults (control
requests sent before the test, see korvane-sim(1)).

``korvane_sim.card(slot)`` names the card in a slot: its serial (``KV000001`` for slot 0, the same
after a replug) and its place ``BUS.ADDRESS`` (a new address after a replug). The slot is the host's
order; korvane.scan() lists the cards by (bus, address), so the index of a slot's card is its rank
there, and after replugs it may differ from the slot. Faults are aimed by slot or by serial:
``korvane_sim.stall("KV000002", 0x83)``.

umockdev redirects this process's device and sysfs accesses only if its preload library was loaded
when the process started. When a collected test uses the fixture and pytest runs without it, the
plugin starts pytest again, once, with the preload added (set KORVANE_SIM_NO_REEXEC=1 to get an
error instead). The host is ``korvane-sim`` on PATH, or the program the KORVANE_SIM variable names.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

import pytest

from .sim_control import request_line

_PRELOAD = "libumockdev-preload.so.0"
_WAITER = ("import json, os, sys; "
           "print(json.dumps({k: os.environ.get(k) for k in ('UMOCKDEV_DIR', 'KORVANE_USBFS_CONTROL')}), flush=True); "
           "sys.stdin.read()")


class HostError(RuntimeError):
    """The simulated-card host refused a request or could not start."""


class SimulatedCard:
    """A slot of the host and the card in it: ``slot`` (0 .. cards-1, the host's order), ``serial``
    (``KV000001`` for slot 0: it follows the slot, so it survives a replug), ``bus`` and ``address``
    (the card's place now; a replug gives a new address), ``name`` ("BUS.ADDRESS" as
    ``korvane.open()`` and ``korvane --card`` take it) and ``plugged``."""

    def __init__(self, slot, serial, bus, address, plugged=True):
        self.slot, self.serial, self.bus, self.address, self.plugged = slot, serial, bus, address, plugged

    @property
    def name(self):
        return f"{self.bus:03d}.{self.address:03d}"

    def __repr__(self):
        state = "" if self.plugged else ", unplugged"
        return f"SimulatedCard(slot={self.slot}, serial={self.serial!r}, name={self.name!r}{state})"


class SimulatedCards:
    """A running korvane-sim host and its cards. Usable as a context manager outside pytest too."""

    def __init__(self, cards=1, pattern="counter", pacing=False, other_devices=0, faults=(), host=None):
        if isinstance(cards, bool) or not isinstance(cards, int):
            raise TypeError(f"cards is a number of cards, not {cards!r}")
        self.cards = cards
        # The host's numbering (korvane-sim(1)): every device on bus 001 below its root hub (001), the
        # other devices first from 002, then the cards in slot order; a replug takes the next number.
        self._slots = [SimulatedCard(slot, f"KV{slot + 1:06d}", 1, 2 + other_devices + slot) for slot in range(cards)]
        self._host = host or os.environ.get("KORVANE_SIM") or shutil.which("korvane-sim")
        if not self._host:
            raise HostError("korvane-sim is not installed (package korvane-sim), and KORVANE_SIM names no host")
        command = [self._host, "--cards", str(cards), "--other-devices", str(other_devices), "--pattern", pattern]
        if pacing:
            command.append("--pacing")
        command += ["--", sys.executable, "-c", _WAITER]
        self._process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self._process.stdout.readline()
        if not line:
            status = self._process.wait()
            raise HostError(f"korvane-sim ended at start-up with status {status}")
        paths = json.loads(line)
        self.testbed = paths["UMOCKDEV_DIR"]
        self.control_socket = paths["KORVANE_USBFS_CONTROL"]
        self._saved = None
        for fault in faults:
            self.request(fault)

    # -- the host's control socket -------------------------------------------------------------
    def request(self, line):
        """Sends one control request ("unplug 0", "short 0 83 100", ...) and returns the reply's
        value ("" for a bare "ok"); raises HostError on an "error ..." reply."""
        reply = request_line(line, self.control_socket)
        if reply == "ok":
            return ""
        if reply.startswith("ok "):
            return reply[3:]
        raise HostError(f"{line!r}: {reply or 'no reply'}")

    # -- the cards ------------------------------------------------------------------------------
    def card(self, card=0):
        """The SimulatedCard of a slot (0, 1, ...) or of a serial ("KV000002"): its serial and its
        place BUS.ADDRESS now, as korvane.scan() shows them. Every method below that takes `card`
        takes either."""
        return self._slots[self._slot(card)]

    def _slot(self, card):
        if isinstance(card, str):
            for slot in self._slots:
                if slot.serial == card:
                    return slot.slot
            raise HostError(f"no simulated card has serial {card!r} (serials KV000001 to KV{self.cards:06d})")
        if isinstance(card, bool) or not isinstance(card, int):
            raise TypeError(f"a card is a slot (int) or a serial (str), not {card!r}")
        if not 0 <= card < self.cards:
            raise HostError(f"no slot {card}: the host has {self.cards} card{'s' if self.cards != 1 else ''}")
        return card

    def unplug(self, card=0):
        """The card leaves the bus: transfers in flight end, further calls raise Disconnected."""
        slot = self._slot(card)
        self.request(f"unplug {slot}")
        self._slots[slot].plugged = False

    def replug(self, card=0):
        """A fresh card arrives in the slot, with the slot's serial; returns its new device address."""
        slot = self._slot(card)
        address = int(self.request(f"replug {slot}"))
        self._slots[slot].address, self._slots[slot].plugged = address, True
        return address

    def short(self, card, endpoint, length):
        """The next transfer on the endpoint (0x83, 0x82, ...) moves only `length` bytes."""
        self.request(f"short {self._slot(card)} {endpoint:x} {length}")

    def stall(self, card, endpoint):
        """The next transfer on the endpoint stalls."""
        self.request(f"stall {self._slot(card)} {endpoint:x}")

    def timeout(self, card, endpoint):
        """The next transfer on the endpoint never completes (the caller's timeout ends it)."""
        self.request(f"timeout {self._slot(card)} {endpoint:x}")

    def corrupt(self, card, endpoint):
        """The next transfer on the endpoint moves all its bytes, the last one with its bits inverted
        (on 0x83 and 0x82 the caller reads it so, on 0x02 the card gets it so, on 0 the data stage)."""
        self.request(f"corrupt {self._slot(card)} {endpoint:x}")

    def refuse_configuration(self, card, refuse=True):
        """While on, selecting configuration 1 fails (as when another driver holds the card)."""
        self.request(f"config {self._slot(card)} {'on' if refuse else 'off'}")

    def position(self, card=0):
        """Bytes the card has streamed on channel three."""
        return int(self.request(f"position {self._slot(card)}"))

    # -- programs on the simulated cards ---------------------------------------------------------
    @property
    def env(self):
        """The environment a program needs to see the simulated cards (this one's, plus the testbed)."""
        env = dict(os.environ)
        preload = env.get("LD_PRELOAD", "")
        if _PRELOAD not in preload:
            env["LD_PRELOAD"] = f"{_PRELOAD}:{preload}" if preload else _PRELOAD
        env["UMOCKDEV_DIR"] = self.testbed
        env["KORVANE_USBFS_CONTROL"] = self.control_socket
        return env

    def run(self, command, **options):
        """subprocess.run of a command on the simulated cards (a user's bench script, korvane ...)."""
        return subprocess.run(command, env=self.env, **options)

    # -- this process on the simulated cards -----------------------------------------------------
    def attach(self):
        """Points this process's USB accesses at the testbed (needs the preload, see the module)."""
        self._saved = {k: os.environ.get(k) for k in ("UMOCKDEV_DIR", "KORVANE_USBFS_CONTROL")}
        _forget_usb_devices()
        os.environ["UMOCKDEV_DIR"] = self.testbed
        os.environ["KORVANE_USBFS_CONTROL"] = self.control_socket

    def detach(self):
        if self._saved is None:
            return
        _forget_usb_devices()
        for key, value in self._saved.items():
            if value is None:
                os.environ.pop(key, None)
            else:
                os.environ[key] = value
        self._saved = None

    def stop(self):
        """Detaches this process and ends the host; its testbed is removed."""
        self.detach()
        if self._process.poll() is None:
            self._process.stdin.close()
            try:
                self._process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
        self._process.stdout.close()

    def __enter__(self):
        self.attach()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False


def _forget_usb_devices():
    """Makes libusb 0.1 drop its records of this process's earlier buses. It keeps a device's record
    as long as a device of the same file name (bus 001, device 002) is there at the next scan, so a
    second testbed, or the real bus, whose numbers start over would be seen through the first one's
    records. A scan of a usbfs folder without buses drops them all; the folder holds one entry that
    names no bus, since libusb takes an empty folder for no usbfs at all."""
    from . import _korvane
    saved = os.environ.get("UMOCKDEV_DIR")
    with tempfile.TemporaryDirectory(prefix="korvane-no-bus.") as empty:
        usbfs = os.path.join(empty, "dev", "bus", "usb")
        os.makedirs(usbfs)
        open(os.path.join(usbfs, "devices"), "w").close()
        os.environ["UMOCKDEV_DIR"] = empty
        try:
            _korvane.scan()
        finally:
            if saved is None:
                os.environ.pop("UMOCKDEV_DIR", None)
            else:
                os.environ["UMOCKDEV_DIR"] = saved


def _preloaded():
    return _PRELOAD.split(".so")[0] in os.environ.get("LD_PRELOAD", "")


def pytest_configure(config):
    config.addinivalue_line("markers", "korvane_sim(cards=1, pattern='counter', pacing=False, other_devices=0, "
                            "faults=()): simulated Korvane cards for the korvane_sim fixture")


def pytest_collection_finish(session):
    if _preloaded() or os.environ.get("KORVANE_SIM_NO_REEXEC"):
        return
    if not any("korvane_sim" in getattr(item, "fixturenames", ()) for item in session.items):
        return
    # The preload must be in the process from its start: run the same pytest again with it.
    env = dict(os.environ, KORVANE_SIM_NO_REEXEC="1")
    env["LD_PRELOAD"] = ":".join(p for p in (_PRELOAD, os.environ.get("LD_PRELOAD")) if p)
    sys.stdout.flush()
    sys.stderr.flush()
    os.execve(sys.executable, sys.orig_argv, env)


@pytest.fixture
def korvane_sim(request):
    """Simulated Korvane cards for one test (see the module's help for its parameters)."""
    if not _preloaded():
        pytest.fail("korvane_sim needs umockdev's preload in the test process: LD_PRELOAD=" + _PRELOAD)
    options = {}
    marker = request.node.get_closest_marker("korvane_sim")
    if marker is not None:
        options.update(marker.kwargs)
    options.update(getattr(request, "param", None) or {})
    with SimulatedCards(**options) as cards:
        yield cards
