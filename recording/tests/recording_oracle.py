# SPDX-License-Identifier: MIT
"""Reads a recording back with the field's own tools (sigrok-cli, sox, Python's wave and csv) and
says what is wrong with it: each check returns a list of problems, empty when the file holds
`expected` (the samples that went in, as bytes) with the rate and the channel name it should."""
import csv
import io
import re
import struct
import subprocess
import wave

FORMATS = ("sr", "wav", "csv", "raw")


def _first_difference(got, expected):
    for i, (a, b) in enumerate(zip(got, expected)):
        if a != b:
            return f"sample {i} is {a}, expected {b}"
    if len(got) != len(expected):
        return f"{len(got)} samples, expected {len(expected)}"
    return None


def check_sr(path, expected, rate, channel="CH3"):
    problems = []
    show = subprocess.run(["sigrok-cli", "-i", path, "--show"], capture_output=True, text=True)
    if show.returncode != 0:
        return [f"sigrok-cli --show failed: {show.stderr.strip()}"]
    if rate is not None and f"Samplerate: {rate}\n" not in show.stdout:
        problems.append(f"sigrok-cli shows no sample rate of {rate}: {show.stdout!r}")
    if f"- {channel}: analog" not in show.stdout:
        problems.append(f"sigrok-cli shows no analog channel {channel}: {show.stdout!r}")
    dump = subprocess.run(["sigrok-cli", "-i", path, "-O", "csv"], capture_output=True, text=True)
    if dump.returncode != 0:
        return problems + [f"sigrok-cli -O csv failed: {dump.stderr.strip()}"]
    values = [line for line in dump.stdout.splitlines() if line and line[0].isdigit()]
    got = bytes(int(float(v)) for v in values) if all(float(v).is_integer() for v in values) else None
    if got is None:
        problems.append("sigrok-cli gives values that are not whole codes")
    elif (why := _first_difference(got, expected)):
        problems.append(f"sigrok-cli -O csv: {why}")
    return problems


def _riff_sizes(path):
    with open(path, "rb") as f:
        data = f.read()
    riff = struct.unpack_from("<I", data, 4)[0]
    at, data_size, data_at = 12, None, None
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        if tag == b"data":
            data_size, data_at = size, at + 8
            break
        at += 8 + size + (size & 1)
    return len(data), riff, data_size, data_at


def check_wav(path, expected, rate):
    problems = []
    length, riff, data_size, data_at = _riff_sizes(path)
    if data_size is None:
        return ["no data chunk"]
    if riff != length - 8:
        problems.append(f"RIFF size {riff}, file of {length} bytes")
    if data_at + data_size + (data_size & 1) != length:
        problems.append(f"data size {data_size} at {data_at}, file of {length} bytes")
    info = subprocess.run(["sox", "--i", path], capture_output=True, text=True)
    if info.returncode != 0:
        problems.append(f"sox --i failed: {info.stderr.strip()}")
    else:
        fields = dict(re.findall(r"^(.+?)\s*: (.*)$", info.stdout, re.M))
        if fields.get("Channels") != "1" or fields.get("Precision") != "8-bit":
            problems.append(f"sox sees {fields.get('Channels')} channels of {fields.get('Precision')}")
        if fields.get("Sample Encoding") != "8-bit Unsigned Integer PCM":
            problems.append(f"sox sees {fields.get('Sample Encoding')}")
        # sox prints six significant digits (3.18484e+06); wave below checks the exact rate.
        if rate is not None and abs(float(fields.get("Sample Rate", "0")) - rate) > 5e-6 * rate:
            problems.append(f"sox sees a rate of {fields.get('Sample Rate')}, expected {rate}")
        # sox leaves the duration out of an empty file's description.
        if expected and f"= {len(expected)} samples" not in fields.get("Duration", ""):
            problems.append(f"sox sees {fields.get('Duration')}, expected {len(expected)} samples")
    with wave.open(path, "rb") as w:
        if (w.getnchannels(), w.getsampwidth()) != (1, 1):
            problems.append(f"wave: {w.getnchannels()} channels of {w.getsampwidth()} bytes")
        if rate is not None and w.getframerate() != rate:
            problems.append(f"wave: rate {w.getframerate()}, expected {rate}")
        if (why := _first_difference(w.readframes(w.getnframes()), expected)):
            problems.append(f"wave: {why}")
    return problems


def read_csv(path):
    """The comment lines as a dictionary, the column names and the rows."""
    with open(path, newline="") as f:
        text = f.read()
    comments = {}
    lines = text.splitlines(keepends=True)
    body = [line for line in lines if not line.startswith("#")]
    for line in lines:
        if line.startswith("# ") and ": " in line:
            key, value = line[2:].rstrip("\n").split(": ", 1)
            comments[key] = value.strip()
    rows = list(csv.reader(io.StringIO("".join(body))))
    return comments, rows[0] if rows else [], rows[1:], text


def check_csv(path, expected, rate, time_column=False):
    problems = []
    comments, columns, rows, text = read_csv(path)
    if not text.endswith("\n"):
        problems.append("the last line is not whole")
    for key in ("date", "tool", "card", "channel", "sample rate source", "sample rate (Hz)"):
        if key not in comments:
            problems.append(f"no '# {key}:' line")
    if not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", comments.get("date", "")):
        problems.append(f"date {comments.get('date')!r} is not ISO 8601")
    if rate is not None and float(comments.get("sample rate (Hz)", "0")) != rate:
        problems.append(f"sample rate line says {comments.get('sample rate (Hz)')!r}, expected {rate}")
    want = ["block", "sample", "time", "value"] if time_column else ["block", "sample", "value"]
    if columns != want:
        return problems + [f"columns {columns}, expected {want}"]
    got = bytes(int(row[-1]) for row in rows)
    if (why := _first_difference(got, expected)):
        problems.append(f"values: {why}")
    if time_column and rate:
        late = [i for i, row in enumerate(rows) if abs(float(row[2]) - i / rate) > 1e-9]
        if late:
            problems.append(f"time of sample {late[0]} is {rows[late[0]][2]}, expected {late[0] / rate:.9f}")
    return problems


def check_raw(path, expected, rate=None):
    with open(path, "rb") as f:
        why = _first_difference(f.read(), expected)
    return [why] if why else []


def check(fmt, path, expected, rate, **options):
    return {"sr": check_sr, "wav": check_wav, "csv": check_csv, "raw": check_raw}[fmt](path, expected, rate, **options)


def counter(count, start=0):
    """The counter pattern: sample n is n & 0xFF."""
    return bytes((start + n) & 0xFF for n in range(count))


def hashed(count):
    """A pattern that deflate shrinks little more than a noisy signal: sample n is bits 13.. of n * 2654435761."""
    return bytes(((n * 2654435761) & 0xFFFFFFFF) >> 13 & 0xFF for n in range(count))
