#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Each recording format written by korvane_format_writer (the encoders on the counter pattern) and
read back by the field's tools: sigrok-cli, sox, Python's wave and csv.
    check_formats_test.py WRITER"""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import recording_oracle as oracle  # noqa: E402

WRITER = None
CHUNK = 16777216  # samples in one of our sigrok analog chunks


def write(fmt, path, count, block, rate, seconds=None, stdout=None, time_column=False, hashed=False):
    args = [WRITER, fmt, path, str(count), str(block), rate] + ([str(seconds)] if seconds else [])
    env = dict(os.environ, **({"WRITER_TIME_COLUMN": "1"} if time_column else {}),
               **({"WRITER_PATTERN": "hash"} if hashed else {}))
    return subprocess.run(args, stdout=stdout or subprocess.DEVNULL, stderr=subprocess.PIPE, text=stdout is None,
                          env=env)


class Formats(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def test_every_sample_and_the_rate(self):
        # count, block, --samplerate, seconds, the rate the file must say
        cases = [
            (1048576 + 12345, 16384, "4.096M", None, 4096000),  # an odd WAV data size
            (1000000, 16384, "measured", 0.5, 2000000),           # measured: bytes over elapsed time
            (1000, 333, "500k", None, 500000),                     # blocks that do not divide the count
            (0, 512, "measured", 1.0, None),                       # a recording that got no sample
        ]
        for fmt in oracle.FORMATS:
            for count, block, rate, seconds, said in cases:
                with self.subTest(format=fmt, count=count, rate=rate):
                    path = self.path(f"rec.{fmt}")
                    run = write(fmt, path, count, block, rate, seconds)
                    self.assertEqual(run.returncode, 0, run.stderr)
                    self.assertEqual(oracle.check(fmt, path, oracle.counter(count), said), [])

    def test_session_of_two_chunks(self):
        path = self.path("two.sr")
        run = write("sr", path, CHUNK + 12345, 65536, "4.096M")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(oracle.check("sr", path, oracle.counter(CHUNK + 12345), 4096000), [])

    def test_csv_time_column(self):
        path = self.path("rec.csv")
        run = write("csv", path, 5000, 512, "2M", time_column=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(oracle.check_csv(path, oracle.counter(5000), 2000000, time_column=True), [])
        refused = write("csv", path, 10, 512, "measured", 1.0, time_column=True)
        self.assertEqual(refused.returncode, 2)
        self.assertIn("--time needs --samplerate", refused.stderr)

    def test_to_a_pipe(self):
        # No header can be patched there: a session and a CSV still say the measured rate, a WAV
        # needs its rate given.
        for fmt, rate, said in [("sr", "measured", 2000000), ("csv", "measured", None), ("wav", "1M", 1000000),
                                ("raw", "measured", None)]:
            with self.subTest(format=fmt):
                path = self.path(f"piped.{fmt}")
                with open(path, "wb") as out:
                    cat = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=out)
                    run = write(fmt, "-", 300000, 16384, rate, 0.15, stdout=cat.stdin)
                    cat.stdin.close()
                    cat.wait()
                self.assertEqual(run.returncode, 0, run.stderr)
                if fmt == "wav":
                    # Sizes "to the end": wave and sox read every byte, whatever the header's count.
                    import wave
                    with wave.open(path, "rb") as w:
                        self.assertEqual(w.getframerate(), said)
                        self.assertEqual(w.readframes(1 << 30), oracle.counter(300000))
                    continue
                self.assertEqual(oracle.check(fmt, path, oracle.counter(300000), said), [])
                if fmt == "csv":
                    with open(path) as f:
                        self.assertTrue(f.read().endswith("# sample rate (Hz): 2000000.000\n"))
        with open(self.path("refused.wav"), "wb") as out:
            cat = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=out)
            refused = write("wav", "-", 1000, 512, "measured", 1.0, stdout=cat.stdin)
            cat.stdin.close()
            cat.wait()
        self.assertEqual(refused.returncode, 2)

    def test_disk_full_leaves_whole_files(self):
        mount = os.path.join(self.dir.name, "small")
        os.mkdir(mount)
        # CTest runs this test through private_mounts.sh: in a mount namespace of its own, the mount
        # goes with the test however it ends, a kill by ctest's timeout included.
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", mount],
                          capture_output=True).returncode != 0:
            self.skipTest("cannot mount a small tmpfs here (needs root)")
        try:
            for fmt in oracle.FORMATS:
                with self.subTest(format=fmt):
                    path = os.path.join(mount, f"full.{fmt}")
                    run = write(fmt, path, 64 * 1024 * 1024, 16384, "4.096M", hashed=True)
                    kept = int(run.stderr.split("samples ")[1].split()[0]) if "samples " in run.stderr else 0
                    problems = oracle.check(fmt, path, oracle.hashed(kept), 4096000) if kept else []
                    os.remove(path)  # room for the next format
                    self.assertEqual(run.returncode, 1, run.stderr)
                    self.assertIn("stopped: No space left on device", run.stderr)
                    self.assertGreater(kept, 0)
                    self.assertEqual(problems, [])
        finally:
            subprocess.run(["umount", mount])


if __name__ == "__main__":
    WRITER = sys.argv.pop(1)
    unittest.main(verbosity=2)
