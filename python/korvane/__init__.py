# SPDX-License-Identifier: MIT
"""The Korvane data-acquisition card from Python.

    >>> import korvane
    >>> korvane.scan()
    [CardInfo(index=0, bus=1, address=2, serial='...', firmware_version=261)]
    >>> with korvane.open() as card:
    ...     blocks = card.read(4)          # numpy uint8, shape (4, 512)

Every USB wait runs with the GIL released. Errors are exceptions carrying libusb's reason:
NoCard, AccessDenied, Timeout, Disconnected, Stall, ShortRead, all subclasses of korvane.Error.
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

    card: None for the first card, an index in bus order (0, 1, ...), or the card's place
    "BUS.ADDRESS" as scan() shows it ("001.004"). Raises NoCard when there is no such card and
    AccessDenied when its device node is not open to this user.
    """
    return _open(card)


def _stream(self, seconds=None, block_size=16384, blocks=None):
    """Reads channel three until `seconds` have passed or `blocks` reads are done (both None:
    until the caller stops iterating), yielding one numpy uint8 array per read holding exactly
    the bytes that arrived (a short read yields a shorter array). A card that leaves raises
    Disconnected after the blocks read before it."""
    deadline = None if seconds is None else _time.monotonic() + seconds
    done = 0
    while (blocks is None or done < blocks) and (deadline is None or _time.monotonic() < deadline):
        yield self.read_block(block_size)
        done += 1


Card.stream = _stream
