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
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "recording", "tests"))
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

    def test_a_session_stream_does_not_keep_its_samples(self):
        if not CHECK_RSS:
            self.skipTest("the sanitizers' shadow memory makes the resident size meaningless")
        # 4 s at the card's pace: 16 MB of bytes, 64 MB of floats, were they kept.
        path = os.path.join(self.dir.name, "long.sr")
        process = subprocess.Popen([KORVANE, "stream", "--seconds", "4", "-o", path, "--json"],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        report = json.loads(process.stdout.read())
        _, status, usage = os.wait4(process.pid, 0)  # this child's own peak, in KB
        process.returncode = os.waitstatus_to_exitcode(status)
        self.assertEqual(process.returncode, 0)
        self.assertGreater(report["bytes"], 8000000)
        self.assertLess(usage.ru_maxrss, RSS_LIMIT_KB, f"peak resident size {usage.ru_maxrss} KB")

if __name__ == "__main__":
    KORVANE = sys.argv.pop(1)
    if "--no-rss" in sys.argv:
        sys.argv.remove("--no-rss")
        CHECK_RSS = False
    unittest.main(verbosity=2)
