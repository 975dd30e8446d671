#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The korvane module's costs, beside the C++ it wraps, in one run (figures, not a test).

1. read(1) and read_block() per call against the core's read in a C++ loop, on the drop-in libusb's
   unpaced card (no bus in the way: what is measured is the module's overhead), alternating rounds.
2. stream() in Python against `korvane stream` on the paced usbfs card, 16384-byte blocks.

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
import sys, time, korvane
reads, kind = int(sys.argv[1]), sys.argv[2]
with korvane.open() as card:
    call = (lambda: card.read(1, 512)) if kind == "read" else (lambda: card.read_block(512))
    start = time.perf_counter_ns()
    for _ in range(reads):
        call()
    print((time.perf_counter_ns() - start) / reads)
"""


def per_call(command):
    return float(subprocess.run(command, env=drop_in, check=True, capture_output=True, text=True).stdout)


core, read, block = [], [], []
for _ in range(ROUNDS):
    core.append(per_call([os.path.join(bin_dir, "core_read_loop"), str(READS), "512"]))
    read.append(per_call(["/usr/bin/python3", "-c", PY_LOOP, str(READS), "read"]))
    block.append(per_call(["/usr/bin/python3", "-c", PY_LOOP, str(READS), "block"]))
print(f"per call, 512-byte reads on the drop-in libusb's unpaced card, median of {ROUNDS} rounds of {READS}:")
print(f"{'':24}{'ns/call':>10}{'over core':>12}")
c = statistics.median(core)
for name, values in (("core (C++ loop)", core), ("Card.read(1)", read), ("Card.read_block()", block)):
    m = statistics.median(values)
    print(f"{name:24}{m:10.1f}{m - c:+12.1f}")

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
