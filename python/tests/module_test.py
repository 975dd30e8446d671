# SPDX-License-Identifier: MIT
"""The korvane module on simulated cards: real libusb 0.1 on usbfs emulated by the usbfs host."""
import errno
import pathlib
import signal
import sys
import threading
import time

import numpy as np
import pytest

import korvane

# The recordings are read back by the field's own tools, as the korvane tool's format tests do.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "cli" / "formats" / "tests"))
import recording_oracle as oracle  # noqa: E402


def counter(start, length):
    """The counter pattern's bytes: byte n of the stream is n & 0xFF."""
    return (np.arange(start, start + length) & 0xFF).astype(np.uint8)


def test_scan_and_identity(korvane_sim):
    cards = korvane.scan()
    assert len(cards) == 1
    card = cards[0]
    assert (card.index, card.bus) == (0, 1)
    assert card.name == f"{card.bus:03d}.{card.address:03d}"
    assert card.firmware_version == 0x0105
    assert card.serial == "KV000001"  # the simulated card in slot 0


def test_requests_and_channel_two(korvane_sim):
    with korvane.open() as card:
        assert (card.version, card.mode) == (0x0105, 0x07)
        card.write(b"\x00\x01bench\xff")
        assert card.read_channel2() == b"\x00\x01bench\xff"
        with pytest.raises(korvane.Timeout):
            card.read_channel2()  # each message is answered once
        with pytest.raises(ValueError):
            card.write(bytes(256))


@pytest.mark.parametrize("n_blocks, block_size", [(1, 512), (4, 512), (3, 16384), (2, 100)])
def test_reads_are_the_cards_bytes(korvane_sim, n_blocks, block_size):
    with korvane.open() as card:
        blocks = card.read(n_blocks, block_size)
        assert blocks.shape == (n_blocks, block_size) and blocks.dtype == np.uint8
        np.testing.assert_array_equal(blocks.ravel(), counter(0, n_blocks * block_size))
        assert korvane_sim.position(0) == n_blocks * block_size


def test_short_read_reports_counts_and_keeps_no_stale_bytes(korvane_sim):
    with korvane.open() as card:
        card.read(1)  # leave bytes in the library's way, if it had any
        korvane_sim.short(0, 0x83, 100)
        with pytest.raises(korvane.ShortRead) as raised:
            card.read(3)
        error = raised.value
        assert list(error.counts) == [100, 512, 512]
        assert error.errno is None
        np.testing.assert_array_equal(error.blocks[0, :100], counter(512, 100))
        assert not error.blocks[0, 100:].any()
        np.testing.assert_array_equal(error.blocks[1:].ravel(), counter(612, 1024))


# A stall is Stall naming its endpoint, from every read; the card goes on once its halt is cleared.
@pytest.mark.parametrize("call", [
    lambda card: card.read(1),
    lambda card: card.read(3, 100),
    lambda card: card.read_block(),
    lambda card: card.read_into(np.empty(1024, np.uint8)),
    lambda card: next(card.stream(block_size=4096)),
], ids=["read", "read-3-blocks", "read_block", "read_into", "stream"])
def test_a_stall_on_channel_three_is_stall(korvane_sim, call):
    with korvane.open() as card:
        korvane_sim.stall(0, 0x83)
        with pytest.raises(korvane.Stall) as raised:
            call(card)
        assert raised.value.endpoint == 0x83 and raised.value.errno == errno.EPIPE
        assert "endpoint 0x83 stalled" in str(raised.value) and "libusb" not in str(raised.value)
        card.clear_halt(0x83)
        np.testing.assert_array_equal(card.read(1)[0], counter(0, 512))  # the card goes on


def test_channel_two_stall_and_short_reply(korvane_sim):
    with korvane.open() as card:
        card.write(b"hello")
        korvane_sim.stall(0, 0x82)
        with pytest.raises(korvane.Stall) as raised:
            card.read_channel2()
        assert raised.value.endpoint == 0x82
        card.clear_halt(0x82)
        card.write(b"hello")
        korvane_sim.short(0, 0x82, 2)  # the length byte (5) and one byte of the message
        with pytest.raises(korvane.ShortRead) as short:
            card.read_channel2()
        assert short.value.data == b"h" and short.value.errno is None
        assert "length byte says 5 bytes, 1 arrived" in str(short.value)
        card.write(b"again")
        assert card.read_channel2() == b"again"


def test_timeouts_are_per_call(korvane_sim):
    with korvane.open() as card:
        for call, endpoint in [(lambda: card.read(2, timeout=150), 0x83), (lambda: card.read_block(timeout=150), 0x83),
                               (lambda: card.read_channel2(timeout=150), 0x82)]:
            korvane_sim.timeout(0, endpoint)
            start = time.monotonic()
            with pytest.raises(korvane.Timeout) as raised:
                call()
            took = time.monotonic() - start
            assert "no answer within 150 ms" in str(raised.value) and raised.value.endpoint == endpoint
            assert took < 0.9, f"a 150 ms timeout took {took:.2f} s (the default is 1000 ms)"
        korvane_sim.timeout(0, 0x83)
        with pytest.raises(korvane.Timeout, match="within 1000 ms"):
            card.read(1)
        for bad, error in [(0, ValueError), (-5, ValueError), (True, TypeError), (1.5, TypeError), ("1", TypeError)]:
            with pytest.raises(error):
                card.read(1, timeout=bad)


def test_read_into_fills_the_callers_buffer(korvane_sim):
    with korvane.open() as card:
        samples = np.zeros((4, 512), np.uint8)
        assert card.read_into(samples) is None
        np.testing.assert_array_equal(samples.ravel(), counter(0, 2048))
        raw = bytearray(300)
        card.read_into(raw, block_size=100)
        assert bytes(raw) == counter(2048, 300).tobytes()
        korvane_sim.short(0, 0x83, 10)
        with pytest.raises(korvane.ShortRead) as raised:
            card.read_into(samples)
        assert list(raised.value.counts) == [10, 512, 512, 512]
        assert np.shares_memory(raised.value.blocks, samples)
        assert not samples[0, 10:].any()
        for bad, error in [(np.zeros(512, np.float32), TypeError), (bytes(512), TypeError),
                           (np.zeros(500, np.uint8), ValueError), (np.zeros(1024, np.uint8)[::2], TypeError)]:
            with pytest.raises(error):
                card.read_into(bad)


def test_corrupt_and_reset(korvane_sim):
    with korvane.open() as card:
        korvane_sim.corrupt(0, 0x83)
        block = card.read(1)[0]
        expected = counter(0, 512)
        expected[-1] ^= 0xFF
        np.testing.assert_array_equal(block, expected)
        card.reset()
        assert card.version == 0x0105
        np.testing.assert_array_equal(card.read(1)[0], counter(512, 512))


def test_a_failed_first_read_is_its_transfer_error(korvane_sim):
    with korvane.open() as card:
        korvane_sim.timeout(0, 0x83)
        with pytest.raises(korvane.Timeout):
            card.read(3)
        np.testing.assert_array_equal(card.read(1)[0], counter(0, 512))  # the card goes on
        korvane_sim.unplug(0)
        with pytest.raises(korvane.Disconnected):
            card.read(1)
        with pytest.raises(korvane.Disconnected):
            card.version


def when_position_passes(korvane_sim, position, action):
    """Runs `action` on a thread once the card has streamed more than `position` bytes."""
    def watch():
        deadline = time.monotonic() + 20
        while korvane_sim.position(0) <= position and time.monotonic() < deadline:
            time.sleep(0.002)
        action()
    thread = threading.Thread(target=watch)
    thread.start()
    return thread


# The card leaves midway through a read: the whole blocks before it are kept, in a ShortRead.
@pytest.mark.korvane_sim(pacing=True)
def test_read_after_a_failure_midway_keeps_the_blocks_before(korvane_sim):
    with korvane.open() as card:
        thread = when_position_passes(korvane_sim, 20 * 512, lambda: korvane_sim.unplug(0))
        with pytest.raises(korvane.ShortRead) as raised:
            card.read(8000)  # a second at the bus's pace
        thread.join()
    counts = raised.value.counts
    whole = int(np.argmin(counts == 512))
    assert whole >= 20 and not counts[whole:].any(), counts
    assert raised.value.errno in (errno.ENODEV, errno.ESHUTDOWN, errno.ENOENT)
    np.testing.assert_array_equal(raised.value.blocks[:whole].ravel(), counter(0, whole * 512))


# After a short read the reads go on, so that the exception holds what came; a failure ends them.
@pytest.mark.korvane_sim(pacing=True)
def test_no_read_after_a_failed_one_inside_a_short_read(korvane_sim):
    with korvane.open() as card:
        korvane_sim.short(0, 0x83, 100)
        thread = when_position_passes(korvane_sim, 100 + 20 * 512, lambda: korvane_sim.timeout(0, 0x83))
        with pytest.raises(korvane.ShortRead) as raised:
            card.read(8000, timeout=200)
        thread.join()
        counts = raised.value.counts
        assert counts[0] == 100 and raised.value.errno == errno.ETIMEDOUT
        failed = 1 + int(np.argmin(counts[1:] == 512))
        assert failed > 20 and not counts[failed:].any(), counts
        assert korvane_sim.position(0) == counts.sum()  # nothing was read after the failure


def test_unplug_during_stream(korvane_sim):
    received = []
    with korvane.open() as card:
        with pytest.raises(korvane.Disconnected):
            for block in card.stream(block_size=4096):
                received.append(block)
                if len(received) == 20:
                    korvane_sim.unplug(0)
    assert len(received) >= 20
    np.testing.assert_array_equal(np.concatenate(received), counter(0, 4096 * len(received)))


@pytest.mark.korvane_sim(cards=2)
def test_two_cards_by_place(korvane_sim):
    found = korvane.scan()
    assert len(found) == 2
    assert len({c.name for c in found}) == 2
    assert sorted(c.serial for c in found) == ["KV000001", "KV000002"]
    for record in found:
        with korvane.open(record.name) as card:
            assert (card.info.bus, card.info.address) == (record.bus, record.address)
            np.testing.assert_array_equal(card.read(1)[0], counter(0, 512))  # each card its own stream
    with pytest.raises(korvane.NoCard):
        korvane.open("001.126")
    with pytest.raises(korvane.NoCard):
        korvane.open(2)
    with pytest.raises(ValueError):
        korvane.open("first card")


def test_context_manager_closes_on_an_exception(korvane_sim):
    with pytest.raises(ZeroDivisionError):
        with korvane.open() as card:
            1 / 0
    assert card.closed
    with pytest.raises(korvane.Error):
        card.read(1)
    with korvane.open() as again:  # interface 0 was released
        assert again.version == 0x0105


def test_garbage_collection_closes(korvane_sim):
    card = korvane.open()
    del card
    with korvane.open() as again:
        assert again.mode == 0x07


@pytest.mark.korvane_sim(pacing=True)
def test_gil_is_released_while_a_read_waits(korvane_sim):
    ticks = 0
    stop = threading.Event()

    def count():
        nonlocal ticks
        while not stop.is_set():
            ticks += 1
            time.sleep(0.001)

    with korvane.open() as card:
        thread = threading.Thread(target=count)
        thread.start()
        time.sleep(0.01)
        before = ticks
        card.read(64, 16384)  # 1 MiB: at least 256 ms at the bus's pace
        during = ticks - before
        stop.set()
        thread.join()
    assert during >= 20, f"the other thread ran {during} times during a 256 ms read"


@pytest.mark.korvane_sim(pacing=True)
def test_pacing_parameter(korvane_sim):
    with korvane.open() as card:
        start = time.monotonic()
        card.read(32, 16384)  # 512 KiB: a high-speed bus needs 128 ms
        assert time.monotonic() - start >= 0.12


@pytest.mark.korvane_sim(pattern="sine")
def test_pattern_parameter(korvane_sim):
    with korvane.open() as card:
        block = card.read(1)[0].astype(int)
    assert 20 <= block.min() and block.max() <= 236 and block.max() - block.min() > 150
    assert not np.array_equal(block, counter(0, 512).astype(int))


@pytest.mark.korvane_sim(cards=1, other_devices=2, faults=["short 0 83 10"])
def test_faults_and_other_devices_parameters(korvane_sim):
    assert len(korvane.scan()) == 1
    with korvane.open() as card:
        with pytest.raises(korvane.ShortRead) as error:
            card.read(1)
        assert list(error.value.counts) == [10]
        assert card.info.address == 4  # the two other devices came first, from 002


@pytest.mark.parametrize("korvane_sim", [{"cards": 1}, {"cards": 3}], indirect=True)
def test_indirect_parameters(korvane_sim):
    assert len(korvane.scan()) == korvane_sim.cards


def test_replug_gives_a_new_address_and_run_sees_the_cards(korvane_sim, tmp_path):
    old = korvane.scan()[0].address
    korvane_sim.unplug(0)
    assert korvane.scan() == []
    new = korvane_sim.replug(0)
    assert [c.address for c in korvane.scan()] == [new] and new != old
    script = tmp_path / "user_script.py"
    script.write_text("import korvane\nwith korvane.open() as c: print(c.version)\n")
    result = korvane_sim.run(["/usr/bin/python3", str(script)], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == str(0x0105)


def test_type_stubs_name_what_the_module_has():
    import ast
    stub = ast.parse((pathlib.Path(korvane.__file__).parent / "__init__.pyi").read_text())
    for node in stub.body:
        if isinstance(node, ast.ClassDef):
            cls = getattr(korvane, node.name)
            members = {n.name for n in node.body if isinstance(n, (ast.FunctionDef, ast.AnnAssign)) and
                       hasattr(n, "name")} | {n.target.id for n in node.body if isinstance(n, ast.AnnAssign)}
            for member in members - {"blocks", "counts", "errno", "endpoint", "data"}:  # set on instances
                assert hasattr(cls, member), f"{node.name}.{member} is in the stubs, not in the module"
        elif isinstance(node, ast.FunctionDef):
            assert callable(getattr(korvane, node.name)), node.name
        elif isinstance(node, ast.AnnAssign):
            assert hasattr(korvane, node.target.id), node.target.id
    stubbed = {n.name for n in stub.body if isinstance(n, (ast.ClassDef, ast.FunctionDef))}
    assert set(korvane.__all__) - {"BLOCK_SIZE", "MESSAGE_SIZE"} <= stubbed


@pytest.mark.parametrize("format, blocks", [("raw", 5), ("csv", 2), ("wav", 3), ("sr", 3)])
def test_record_uses_the_tools_writers(korvane_sim, tmp_path, format, blocks):
    path = tmp_path / f"rec.{format}"
    with korvane.open() as card:
        totals = card.record(str(path), format=format, blocks=blocks, block_size=512, samplerate=4096000)
    assert (totals["blocks"], totals["bytes"], totals["short_reads"]) == (blocks, blocks * 512, 0)
    assert (totals["sample_rate"], totals["sample_rate_measured"]) == (4096000, False)
    assert oracle.check(format, str(path), counter(0, blocks * 512).tobytes(), 4096000) == []


def test_recording_names_the_card_as_scan_does(korvane_sim, tmp_path):
    path = tmp_path / "named.csv"
    with korvane.open() as card:
        card.record(str(path), format="csv", blocks=1)
    header = [line for line in path.read_text().splitlines() if line.startswith("# card:")]
    assert header == ["# card: card 0: 001.002, serial KV000001, firmware 0x0105"]


def test_record_refuses_a_read_only_target_before_the_card_is_read(korvane_sim, tmp_path):
    target = tmp_path / "kept.raw"
    target.write_bytes(b"earlier")
    target.chmod(0o444)
    with korvane.open() as card:
        with pytest.raises(ValueError):
            card.record(str(target), blocks=1)
        assert korvane_sim.position(0) == 0
        card.record(str(target), blocks=1, block_size=512, force=True)
    assert target.stat().st_size == 512


def test_record_keeps_the_blocks_before_an_unplug(korvane_sim, tmp_path):
    path = tmp_path / "unplugged.raw"
    with korvane.open() as card:
        timer = threading.Timer(0.3, korvane_sim.unplug, args=(0,))
        timer.start()
        with pytest.raises(korvane.Disconnected):
            card.record(str(path), seconds=5, block_size=4096)
        timer.join()
    data = np.fromfile(path, dtype=np.uint8)
    assert len(data) > 0 and len(data) % 4096 == 0
    np.testing.assert_array_equal(data, counter(0, len(data)))
    assert not list(tmp_path.glob(".*part"))


def test_record_interrupted_by_ctrl_c_keeps_whole_blocks(korvane_sim, tmp_path):
    path = tmp_path / "interrupted.raw"
    # As in an interactive session; a test runner may have started this process with SIGINT ignored.
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    with korvane.open() as card:
        timer = threading.Timer(0.3, signal.raise_signal, args=(signal.SIGINT,))
        timer.start()
        with pytest.raises(KeyboardInterrupt):
            card.record(str(path), seconds=5, block_size=4096)
        timer.join()
    signal.signal(signal.SIGINT, previous)
    data = np.fromfile(path, dtype=np.uint8)
    assert len(data) > 0 and len(data) % 4096 == 0
    np.testing.assert_array_equal(data, counter(0, len(data)))
