#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""korvane read and stream into each recording format on the usbfs host's paced card, whose channel
three streams the counter pattern (byte n of the stream is n & 0xFF), read back by the field's tools
(sigrok-cli, sox, Python's wave and csv); every way a recording ends (its limit, SIGINT, SIGTERM, a
full disk, the card unplugged) leaves a whole file; a stream into a session does not hold its
samples in memory. Run inside the host:
    korvane_usbfs_host --cards 1 --pattern counter --pacing -- recording_endings.py KORVANE [--no-rss]"""
import json
import os
import resource
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "formats", "tests"))
import recording_oracle as oracle  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python", "korvane"))
from sim_control import request_line as control  # noqa: E402

KORVANE = None
CHECK_RSS = True
RSS_LIMIT_KB = 16 * 1024


def samples_of(fmt, path):
    """The samples a recording holds, as the field's tools read them."""
    if fmt == "wav":
        import wave
        with wave.open(path, "rb") as w:
            return w.readframes(w.getnframes())
    if fmt == "csv":
        return bytes(int(row[-1]) for row in oracle.read_csv(path)[2])
    if fmt == "sr":
        dump = subprocess.run(["sigrok-cli", "-i", path, "-O", "csv"], capture_output=True, text=True, check=True)
        return bytes(int(float(v)) for v in dump.stdout.splitlines() if v and v[0].isdigit())
    with open(path, "rb") as f:
        return f.read()


class Recordings(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def assertWhole(self, fmt, path, report, rate=None, every_byte=True):
        """The file holds the counter pattern from its first sample on, with the rate the tool
        reported, and every byte that arrived (or, after a full disk, a part of them)."""
        got = samples_of(fmt, path)
        if every_byte:
            self.assertEqual(len(got), report["bytes"], f"{fmt}: the file holds {len(got)} of {report['bytes']} bytes")
        else:
            self.assertTrue(0 < len(got) <= report["bytes"], f"{fmt}: the file holds {len(got)} of {report['bytes']}")
        expected = oracle.counter(len(got), got[0] if got else 0)
        # Whole hertz in a session and a WAV, rounded half up as the tool rounds.
        said = rate if rate is not None else int(report["sample_rate"] + 0.5) if got else None
        self.assertEqual(oracle.check(fmt, path, expected, said if fmt in ("sr", "wav") else None), [])
        if fmt == "csv" and got:
            rate_line = float(oracle.read_csv(path)[0]["sample rate (Hz)"])
            self.assertAlmostEqual(rate_line, report["sample_rate"], delta=0.0015)

    def test_each_format_holds_what_the_card_sent(self):
        runs = [(["stream", "--bytes", "400000"], []), (["stream", "--bytes", "400000"], ["--samplerate", "4.096M"]),
                (["read", "--blocks", "300"], [])]
        for fmt in oracle.FORMATS:
            for command, rate in runs:
                with self.subTest(format=fmt, command=command[0], rate=rate):
                    path = os.path.join(self.dir.name, f"rec.{fmt}")
                    run = subprocess.run([KORVANE] + command + rate + ["-o", path, "--json"],
                                         capture_output=True, text=True, timeout=60)
                    self.assertEqual(run.returncode, 0, run.stderr)
                    report = json.loads(run.stdout)
                    self.assertEqual(report["sample_rate_source"], "given" if rate else "measured")
                    self.assertWhole(fmt, path, report, 4096000 if rate else None)

    def test_plot_draws_a_whole_recording(self):
        # Each format read back whole (the counter covers every code) or its first part.
        for fmt in oracle.FORMATS:
            with self.subTest(format=fmt):
                path = os.path.join(self.dir.name, f"rec.{fmt}")
                run = subprocess.run([KORVANE, "stream", "--bytes", "100000", "-o", path], capture_output=True)
                self.assertEqual(run.returncode, 0, run.stderr)
                png = os.path.join(self.dir.name, "whole.png")
                for samples, count, low, high in [([], 100000, 0, 255), (["--samples", "100"], 100, None, None)]:
                    plot = subprocess.run([KORVANE, "plot", "--input", path, "-o", png, "--json"] + samples,
                                          capture_output=True, text=True)
                    self.assertEqual(plot.returncode, 0, plot.stderr)
                    report = json.loads(plot.stdout)
                    self.assertEqual(report["samples"], count)
                    if low is not None:
                        self.assertEqual((report["min_sample"], report["max_sample"]), (low, high))
                    with open(png, "rb") as f:
                        header = f.read(24)
                    self.assertEqual((header[:8], header[16:24]), (b"\x89PNG\r\n\x1a\n", bytes.fromhex("000002000000" "0101")))

    def plot_input(self, path, *extra):
        png = os.path.join(self.dir.name, "input.png")
        return subprocess.run([KORVANE, "plot", "--input", path, "-o", png, "--json", *extra],
                              capture_output=True, text=True, timeout=60)

    def test_plot_refuses_what_it_cannot_read(self):
        # A session's analog values beyond the codes are the nearest code, NaN is refused; a CSV value
        # is a code 0..255 and a line has a bound; only a regular file is read (it is read twice).
        def session(*values):
            def write(path):
                with zipfile.ZipFile(path, "w") as z:
                    z.writestr("version", "2")
                    z.writestr("metadata", "[global]\nsigrok version=0.5.2\n\n[device 1]\ncapturefile=logic-1\n"
                               "total probes=0\nsamplerate=1 kHz\ntotal analog=1\nanalog1=CH3\nunitsize=1\n")
                    z.writestr("analog-1-1-1", struct.pack(f"<{len(values)}f", *values))
            return write

        def text(content):
            def write(path):
                with open(path, "wb") as f:
                    f.write(content)
            return write

        header = b"# a recording\nblock,sample,value\n"
        nan, inf = float("nan"), float("inf")
        cases = [  # name, file, how it is made, exit status, what stderr holds or (samples, low, high)
            ("session beyond the codes", "beyond.sr", session(-5, 300, inf, -inf, 254.6, 7), 0, (6, 0, 255)),
            ("session with a NaN", "nan.sr", session(1, 2, nan, 4), 1, "sample 2 is not a number (NaN)"),
            ("csv with a fraction and CRLF", "fraction.csv", text(header + b"0,0,131.000\r\n0,1, 7 \r\n"), 0, (2, 7, 131)),
            ("csv line past the bound", "long.csv", text(header + b"0,0," + b"0" * (1 << 20) + b"7\n"), 1,
             "line 3 is longer than 65536 bytes"),
            ("csv without line ends", "endless.csv", text(b"1," * (1 << 20)), 1, "line 1 is longer than 65536 bytes"),
            ("csv value past 255", "big.csv", text(header + b"0,0,99999999999999999999\n"), 1,
             "line 3 holds no value from 0 to 255"),
            ("csv value negative", "negative.csv", text(header + b"0,0,-1\n"), 1, "line 3 holds no value"),
            ("csv value not a number", "word.csv", text(header + b"0,0,1\n0,1,x\n"), 1,
             "line 4 holds no value from 0 to 255 (after sample 1)"),
            ("a folder", "folder.raw", os.mkdir, 2, "folder.raw"),
            ("a FIFO without a writer", "fifo.raw", os.mkfifo, 2, "fifo.raw is not a regular file"),
        ]
        for name, file_name, make, status, expected in cases:
            with self.subTest(case=name):
                path = os.path.join(self.dir.name, file_name)
                make(path)
                run = self.plot_input(path)
                self.assertEqual(run.returncode, status, run.stderr)
                if status == 0:
                    report = json.loads(run.stdout)
                    self.assertEqual((report["samples"], report["min_sample"], report["max_sample"]), expected)
                    os.remove(os.path.join(self.dir.name, "input.png"))
                else:
                    self.assertIn(expected, run.stderr)
                    self.assertEqual(json.loads(run.stdout)["exit_status"], status)
                    self.assertFalse(os.path.exists(os.path.join(self.dir.name, "input.png")))
        self.assertEqual(self.plot_input("/dev/zero").returncode, 2)
        self.assertEqual([n for n in os.listdir(self.dir.name) if n.endswith(".part")], [])

    def test_plot_of_a_huge_recording_ends_at_a_signal(self):
        # A sparse raw recording of 1 TiB would take minutes to read through; each stop signal ends the
        # reading, with no picture and no temporary file left.
        path = os.path.join(self.dir.name, "huge.raw")
        with open(path, "wb") as f:
            f.truncate(1 << 40)
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=number.name):
                png = os.path.join(self.dir.name, "huge.png")
                process = subprocess.Popen([KORVANE, "plot", "--input", path, "-o", png, "--json"],
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                time.sleep(0.5)
                process.send_signal(number)
                try:
                    out, err = process.communicate(timeout=30)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.communicate()
                    self.fail(f"plot --input went on after {number.name}")
                self.assertEqual(process.returncode, 128 + number, err)
                self.assertEqual(json.loads(out)["signal"], number)
                self.assertEqual(sorted(os.listdir(self.dir.name)), ["huge.raw"])

    def stream_until(self, fmt, path, stop, status):
        """Starts an endless stream into `path`, ends it with `stop()` after half a second, and
        checks the exit status and the file."""
        process = subprocess.Popen([KORVANE, "stream", "--format", fmt, "-o", path, "--json"],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        time.sleep(0.5)
        stop(process)
        out, err = process.communicate(timeout=60)
        self.assertEqual(process.returncode, status, err)
        report = json.loads(out)
        self.assertGreater(report["bytes"], 0)
        self.assertWhole(fmt, path, report)
        return report, err

    def test_every_ending_leaves_a_whole_file(self):
        def unplug(process):
            self.assertEqual(control("unplug 0"), "ok")
            try:
                process.wait(timeout=30)
            finally:
                self.assertTrue(control("replug 0").startswith("ok"))
            time.sleep(0.5)  # the new device node settles before the next case opens it

        endings = [("SIGINT", lambda p: p.send_signal(signal.SIGINT), 130),
                   ("SIGTERM", lambda p: p.send_signal(signal.SIGTERM), 143),
                   ("unplug", unplug, 3)]
        for fmt in ("sr", "wav"):
            for name, stop, status in endings:
                with self.subTest(format=fmt, ending=name):
                    self.stream_until(fmt, os.path.join(self.dir.name, f"end.{fmt}"), stop, status)

    def test_disk_full_keeps_what_fit(self):
        mount = os.path.join(self.dir.name, "small")
        os.mkdir(mount)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512k", "tmpfs", mount], capture_output=True).returncode:
            self.skipTest("cannot mount a small tmpfs here (needs root)")
        try:
            for fmt in oracle.FORMATS:
                with self.subTest(format=fmt):
                    path = os.path.join(mount, f"full.{fmt}")
                    run = subprocess.run([KORVANE, "stream", "--seconds", "20", "--format", fmt, "-o", path, "--json"],
                                         capture_output=True, text=True, timeout=60)
                    try:
                        self.assertEqual(run.returncode, 1, run.stderr)
                        self.assertIn("No space left on device", run.stderr)
                        report = json.loads(run.stdout)
                        self.assertGreater(report["bytes"], 0)
                        self.assertWhole(fmt, path, report, every_byte=False)
                    finally:
                        if os.path.exists(path):
                            os.remove(path)
        finally:
            subprocess.run(["umount", mount])

    def test_out_of_memory_finishes_the_file(self):
        # Under an address-space limit a CSV stream of 1 MiB blocks (70 MB of text a block) runs out
        # of memory in its encoder: one line says so, the file is finished under the name asked with
        # the lines written before (none, when the first block's text did not fit), the status is 1.
        def limited(megabytes):
            def limit():
                resource.setrlimit(resource.RLIMIT_AS, (megabytes << 20, megabytes << 20))
            return limit

        if subprocess.run([KORVANE, "--version"], capture_output=True, preexec_fn=limited(120)).returncode:
            self.skipTest("the tool does not start under a 120 MB address-space limit (the sanitizers reserve more)")
        path = os.path.join(self.dir.name, "rec.csv")
        for megabytes in (60, 80, 100, 120):
            with self.subTest(limit=f"{megabytes} MB"):
                run = subprocess.run([KORVANE, "stream", "--block-size", "1048576", "--bytes", "8388608", "-o", path,
                                      "--json"], capture_output=True, text=True, timeout=60,
                                     preexec_fn=limited(megabytes))
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertEqual(run.stderr, f"korvane stream: cannot write {path}: out of memory\n")
                report = json.loads(run.stdout)
                self.assertEqual(report["error"], f"cannot write {path}: out of memory")
                # Finished: the measured rate patched into the header, every line that is there whole.
                header, _, rows, _ = oracle.read_csv(path)
                self.assertAlmostEqual(float(header["sample rate (Hz)"]), report["sample_rate"], delta=0.0015)
                values = bytes(int(row[-1]) for row in rows)
                self.assertEqual(values, oracle.counter(len(values), values[0] if values else 0))
                self.assertEqual(os.listdir(self.dir.name), ["rec.csv"])
                os.remove(path)

    def test_a_session_stream_does_not_keep_its_samples(self):
        if not CHECK_RSS:
            self.skipTest("the sanitizers' shadow memory makes the resident size meaningless")
        # 4 s at the card's pace: 16 MB of bytes, 64 MB of floats, were they kept.
        path = os.path.join(self.dir.name, "long.sr")
        process = subprocess.Popen([KORVANE, "stream", "--seconds", "4", "-o", path, "--json"],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        # The tool's own peak (VmHWM, in KB) until it ends. wait4's ru_maxrss would count the pages of
        # this process too, which the child had before its exec.
        peak = 0
        while process.poll() is None:
            try:
                with open(f"/proc/{process.pid}/status") as f:
                    peak = max([peak] + [int(line.split()[1]) for line in f if line.startswith("VmHWM:")])
            except (OSError, ValueError):
                pass
            time.sleep(0.05)
        report = json.loads(process.stdout.read())
        self.assertEqual(process.returncode, 0)
        self.assertGreater(report["bytes"], 8000000)
        self.assertGreater(peak, 0)
        self.assertLess(peak, RSS_LIMIT_KB, f"peak resident size {peak} KB")

if __name__ == "__main__":
    KORVANE = sys.argv.pop(1)
    if "--no-rss" in sys.argv:
        sys.argv.remove("--no-rss")
        CHECK_RSS = False
    unittest.main(verbosity=2)
