#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The korvane module's costs, beside the C++ it wraps, in one run (figures, not a test).

1. read(1), read_block() and read_into() per call against the core's read in a C++ loop, on the
   drop-in libusb's unpaced card (no bus in the way: what is measured is the module's overhead, the
   card's lock and the signal check between blocks included), alternating rounds.
2. Heap allocations a call (malloc, calloc, realloc, counted by a preloaded counter, with Python's
   objects on malloc too), beside set_mode(0, 0), a call of the same arity that allocates nothing of
   its own: what that one counts is pybind11's dispatch (its argument vectors). read(1) makes an array
   a call; read_into() fills the caller's.
3. stream() in Python against `korvane stream` on the paced usbfs card, 16384-byte blocks.

    python_bench.py BUILD_DIR
"""
import os
import json
import statistics
import subprocess
import sys
import time

build = os.path.abspath(sys.argv[1])
bin_dir = os.path.join(build, "bin")
python_path = os.path.join(build, "python")
ROUNDS, READS = 7, 20000
CARD_RATE = 4.096  # MB/s: one 512-byte packet per 125 us microframe

drop_in = dict(os.environ, LD_LIBRARY_PATH=os.path.join(build, "virtual_usb_lib"), KORVANE_SIM_CARDS="1",
               KORVANE_SIM_PACING="0", PYTHONPATH=python_path)
PY_LOOP = """
import ctypes, itertools, sys, time, numpy, korvane
reads, kind, measure = int(sys.argv[1]), sys.argv[2], sys.argv[3]
with korvane.open() as card:
    buffer = numpy.empty(512, numpy.uint8)
    read, read_block, read_into, set_mode = card.read, card.read_block, card.read_into, card.set_mode
    call = {"read": lambda: read(1, 512), "block": lambda: read_block(512), "into": lambda: read_into(buffer),
            "set_mode": lambda: set_mode(0, 0)}[kind]
    call()
    if measure == "allocations":
        count = ctypes.CDLL(None).alloc_counter_count
        count.restype = ctypes.c_ulonglong
        before = count()
    start = time.perf_counter_ns()
    for _ in itertools.repeat(None, reads):
        call()
    took = (time.perf_counter_ns() - start) / reads
    print((count() - before) / reads if measure == "allocations" else took)
"""


def per_call(command, env=drop_in):
    return float(subprocess.run(command, env=env, check=True, capture_output=True, text=True).stdout)


counted = dict(drop_in, LD_PRELOAD=os.path.join(build, "bench", "python", "liballoc_counter.so"), PYTHONMALLOC="malloc")


KINDS = (("read", "Card.read(1)"), ("block", "Card.read_block()"), ("into", "Card.read_into(a)"))
core, python = [], {kind: [] for kind, _ in KINDS}
for _ in range(ROUNDS):
    core.append(per_call([os.path.join(bin_dir, "core_read_loop"), str(READS), "512"]))
    for kind, _ in KINDS:
        python[kind].append(per_call(["/usr/bin/python3", "-c", PY_LOOP, str(READS), kind, "time"]))
allocations = {kind: per_call(["/usr/bin/python3", "-c", PY_LOOP, str(READS), kind, "allocations"], counted)
               for kind, _ in KINDS + (("set_mode", ""),)}
print(f"per call, 512-byte reads on the drop-in libusb's unpaced card, median of {ROUNDS} rounds of {READS}:")
print(f"{'':24}{'ns/call':>10}{'over core':>12}{'allocs/call':>13}")
c = statistics.median(core)
print(f"{'core (C++ loop)':24}{c:10.1f}{0:+12.1f}")
for kind, name in KINDS:
    m = statistics.median(python[kind])
    print(f"{name:24}{m:10.1f}{m - c:+12.1f}{allocations[kind]:13.2f}")
print(f"{'Card.set_mode(0, 0)':24}{'':10}{'':12}{allocations['set_mode']:13.2f}  (pybind11's dispatch alone)")

SECONDS = 4
host = [os.path.join(bin_dir, "korvane_usbfs_host"), "--cards", "1", "--pacing", "--"]
PY_STREAM = f"""
import time, korvane
with korvane.open() as card:
    total, start = 0, time.monotonic()
    for block in card.stream(seconds={SECONDS}, block_size=16384):
        total += len(block)
    print(total / (time.monotonic() - start) / 1e6)
"""
tool = subprocess.run(host + [os.path.join(bin_dir, "korvane"), "stream", "--seconds", str(SECONDS), "--block-size",
                              "16384", "-o", "/dev/null", "--json"], capture_output=True, text=True)
env = dict(os.environ, PYTHONPATH=python_path)
python = float(subprocess.run(host + ["/usr/bin/python3", "-c", PY_STREAM], env=env, check=True,
                              capture_output=True, text=True).stdout)
try:
    korvane = json.loads(tool.stdout)["mb_per_s"]
except (ValueError, KeyError):
    sys.exit("korvane stream gave no figure: " + (tool.stdout + tool.stderr).strip())
print(f"\nstream on the paced usbfs card, 16384-byte blocks, {SECONDS} s each (card: {CARD_RATE} MB/s):")
print(f"{'':24}{'MB/s':>8}{'of card':>9}")
print(f"{'Card.stream()':24}{python:8.3f}{python / CARD_RATE:9.3f}")
print(f"{'korvane stream':24}{korvane:8.3f}{korvane / CARD_RATE:9.3f}")
print(f"Python / korvane: {python / korvane:.3f}")
