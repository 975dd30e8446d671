# SPDX-License-Identifier: MIT
# Type stubs of the korvane package: its exceptions, CardInfo, Card, scan() and open().
import os
from typing import Iterator, Optional, Union

import numpy as np
import numpy.typing as npt

BLOCK_SIZE: int
MESSAGE_SIZE: int

class Error(Exception):
    """A card exchange or open failed; the message gives the reason. A failed transfer's exception
    carries .errno and .endpoint."""
    errno: Optional[int]
    endpoint: int

class NoCard(Error):
    """No Korvane card, or none by that name."""

class AccessDenied(Error, PermissionError):
    """The card's device node cannot be opened read-write by this user."""

class Timeout(Error, TimeoutError):  # type: ignore[misc]
    """The card did not answer within the timeout (1000 ms unless given)."""

class Disconnected(Error, ConnectionError):
    """The card left the bus (unplugged)."""

class Stall(Error):
    """The card stalled the endpoint (refused the request); .endpoint names it (0: the control pipe)."""

class ShortRead(Error):
    """Fewer bytes moved than asked. read() and read_into(): .blocks, .counts; read_channel2(): .data."""
    blocks: npt.NDArray[np.uint8]
    counts: npt.NDArray[np.int64]
    data: bytes

class CardInfo:
    """A card as scan() found it."""
    @property
    def index(self) -> int: ...
    @property
    def bus(self) -> int: ...
    @property
    def address(self) -> int: ...
    @property
    def serial(self) -> Optional[str]: ...
    @property
    def firmware_version(self) -> Optional[int]: ...
    @property
    def name(self) -> str: ...

class Card:
    """An open Korvane card: configuration 1, interface 0 claimed."""
    @property
    def info(self) -> CardInfo: ...
    @property
    def closed(self) -> bool: ...
    @property
    def version(self) -> int: ...
    @property
    def mode(self) -> int: ...
    def set_mode(self, value: int, index: int = 0, *, timeout: Optional[int] = None) -> None: ...
    def write(self, message: bytes, *, timeout: Optional[int] = None) -> None: ...
    def read_channel2(self, *, timeout: Optional[int] = None) -> bytes: ...
    def read(self, n_blocks: int = 1, block_size: int = 512, *,
             timeout: Optional[int] = None) -> npt.NDArray[np.uint8]: ...
    def read_into(self, buffer: Union[npt.NDArray[np.uint8], bytearray, memoryview], block_size: int = 512, *,
                  timeout: Optional[int] = None) -> None: ...
    def read_block(self, block_size: int = 512, *, timeout: Optional[int] = None) -> npt.NDArray[np.uint8]: ...
    def stream(self, seconds: Optional[float] = None, block_size: int = 16384,
               blocks: Optional[int] = None, *, timeout: Optional[int] = None) -> Iterator[npt.NDArray[np.uint8]]: ...
    def clear_halt(self, endpoint: int) -> None: ...
    def reset(self) -> None: ...
    def record(self, path: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"], format: Optional[str] = None,
               seconds: Optional[float] = None,
               blocks: Optional[int] = None, block_size: int = 16384, samplerate: Optional[float] = None,
               force: bool = False) -> dict[str, object]: ...
    def close(self) -> None: ...
    def __enter__(self) -> "Card": ...
    def __exit__(self, *exc: object) -> bool: ...

def scan() -> list[CardInfo]: ...
def open(card: Union[None, int, str] = None) -> Card:
    """None: the first card; an int: its index in (bus, address) order; a str: "BUS.ADDRESS" or a serial."""
