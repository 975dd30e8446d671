# SPDX-License-Identifier: MIT
"""The control socket of korvane-sim, the usbfs host: one request line, one reply line (korvane-sim(1)).

Plain Python that imports nothing from the package, so that a test run without the compiled module
can load it from the source tree (python/korvane on sys.path, then ``import sim_control``)."""
import os
import socket


def request_line(line, path=None, timeout=10):
    """Sends one control request ("unplug 0", "short 0 83 100", ...) to the host's socket, `path` or
    else the one KORVANE_USBFS_CONTROL names, and returns the reply line without its newline: "ok",
    "ok VALUE" or "error REASON"; "" when the host closed the connection without a whole reply."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
        connection.settimeout(timeout)
        connection.connect(path or os.environ["KORVANE_USBFS_CONTROL"])
        connection.sendall(line.encode() + b"\n")
        reply = b""
        while not reply.endswith(b"\n"):
            chunk = connection.recv(4096)
            if not chunk:
                return ""
            reply += chunk
    return reply.decode().rstrip("\n")
