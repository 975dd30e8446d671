# SPDX-License-Identifier: MIT
"""The Korvane data-acquisition card from Python.

    >>> import korvane
    >>> korvane.scan()
    [CardInfo(index=0, bus=1, address=2, serial='KV000001', firmware_version=261)]
    >>> with korvane.open("KV000001") as card:
    ...     blocks = card.read(4)          # numpy uint8, shape (4, 512)

scan() lists the cards by (bus, address), indexed from 0, as `korvane scan` does. open() names a
card in three ways, as `korvane --card` does: its index in that order (0, 11), its place
"BUS.ADDRESS" ("001.004"; a replug gives a new address) or its serial ("KV000001", the name that
survives a replug). The library's exported entries (mivra_*) keep their own ten-slot table, in the
order libusb visits the cards.

Every USB wait runs with the GIL released, and a Card may be shared by threads: close() waits for
the transfer in flight, and the other thread gets Error("the card is closed"). Ctrl+C during a long
read is a KeyboardInterrupt at the next block, its .blocks the whole blocks read. Errors are
exceptions carrying the failed call's reason: NoCard, AccessDenied, Timeout, Disconnected, Stall
(.endpoint), ShortRead, all subclasses of korvane.Error.
"""
import time as _time

# Loaded here, before the first array is made: with numpy not yet imported by Python code, each array the
# module returned cost about 5 us more (measured with bench_python), four times a whole read.
import numpy as _numpy  # noqa: F401

from ._korvane import (BLOCK_SIZE, MESSAGE_SIZE, AccessDenied, Card, CardInfo, Disconnected, Error,
                       NoCard, ShortRead, Stall, Timeout, scan)
from ._korvane import open as _open

__all__ = ["scan", "open", "Card", "CardInfo", "Error", "NoCard", "AccessDenied", "Timeout",
           "Disconnected", "Stall", "ShortRead", "BLOCK_SIZE", "MESSAGE_SIZE"]


def open(card=None):
    """Opens a card and returns a Card, usable as a context manager.

    card: None for the first card; an index in (bus, address) order as scan() lists it (0, 1, ...
    11: no limit at ten); the card's place "BUS.ADDRESS" as scan() shows it ("001.004"); or its
    serial ("KV000001"). Raises NoCard naming what was asked and what is attached when no card has
    that name or two cards share the serial, AccessDenied when its device node is not open to this
    user, TypeError for a bool or bytes.
    """
    return _open(card)


def _stream(self, seconds=None, block_size=16384, blocks=None, *, timeout=None):
    """Reads channel three until `seconds` have passed or `blocks` reads are done (both None:
    until the caller stops iterating), yielding one numpy uint8 array per read holding exactly
    the bytes that arrived (a short read yields a shorter array); `timeout` in milliseconds for
    each read (None: 1000). A card that leaves raises Disconnected after the blocks read before
    it, a stall Stall; Ctrl+C is a KeyboardInterrupt after the block that was being read."""
    deadline = None if seconds is None else _time.monotonic() + seconds
    done = 0
    while (blocks is None or done < blocks) and (deadline is None or _time.monotonic() < deadline):
        yield self.read_block(block_size, timeout=timeout)
        done += 1


Card.stream = _stream
