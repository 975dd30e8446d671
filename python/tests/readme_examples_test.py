# SPDX-License-Identifier: MIT
"""The examples of the module and of the korvane tool in the README and the pages of docs/, run as
they stand on simulated cards, so that an example cannot drift from the code: every ```python block,
and every ```sh block whose commands are all korvane command lines (the others build, install or
package)."""
import os
import pathlib
import re
import subprocess
import sys

import pytest

TOP = pathlib.Path(__file__).resolve().parents[2]
PAGES = [TOP / "README.md", *sorted((TOP / "docs").glob("*.md"))]
HOST = os.environ.get("KORVANE_SIM", "")
BIN = pathlib.Path(HOST).parent


def blocks(language):
    fence = re.compile(r"^```" + language + r"\n(.*?)^```", re.MULTILINE | re.DOTALL)
    return [block for page in PAGES for block in fence.findall(page.read_text())]


def commands(block):
    return [line for line in block.splitlines() if line.strip() and not line.lstrip().startswith("#")]


PYTHON = blocks("python")
TOOL = [b for b in blocks("sh") if commands(b) and all(line.startswith("korvane ") for line in commands(b))]


def programs(folder):
    """A folder for PATH with python3 (this Python, which has numpy and pytest) and a stand-in for
    PulseView's window that checks the session it is given."""
    folder.mkdir()
    (folder / "python3").symlink_to(sys.executable)
    pulseview = folder / "pulseview"
    pulseview.write_text('#!/bin/sh\n[ "$1" = -i ] && unzip -l "$2" | grep -q " metadata$"\n')
    pulseview.chmod(0o755)
    return f"{folder}:{BIN}:{os.environ['PATH']}"


def plain_env(tmp_path):
    """This environment without the fixture's testbed, for a program that starts a host of its own."""
    own = ("UMOCKDEV_DIR", "KORVANE_USBFS_CONTROL", "LD_PRELOAD", "KORVANE_SIM_NO_REEXEC")
    env = {k: v for k, v in os.environ.items() if k not in own}
    env["PATH"] = programs(tmp_path / "bin")
    return env


def test_the_readme_has_the_examples():
    assert len(PYTHON) == 2 and len(TOOL) == 3, (len(PYTHON), len(TOOL))


@pytest.mark.parametrize("example", PYTHON, ids=[f"python-{k}" for k in range(len(PYTHON))])
def test_python_example(tmp_path, example):
    env = plain_env(tmp_path)
    if "def test_" in example:
        # A test of a bench script: pytest runs it with the plugin, beside a bench script of its own.
        (tmp_path / "test_readme_example.py").write_text(example)
        (tmp_path / "my_bench_script.py").write_text("import korvane\nprint(korvane.scan())\n")
        command = [sys.executable, "-m", "pytest", "-p", "no:cacheprovider", "-q", "test_readme_example.py"]
    else:
        (tmp_path / "example.py").write_text(example.replace("...", "pass"))
        command = [HOST, "--cards", "2", "--", sys.executable, "example.py"]
    result = subprocess.run(command, cwd=tmp_path, env=env, capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr


@pytest.mark.parametrize("example", TOOL, ids=[f"sh-{k}" for k in range(len(TOOL))])
def test_tool_example(tmp_path, example):
    env = plain_env(tmp_path)
    command = [HOST, "--cards", "2", "--pacing", "--", "sh", "-ec", example]
    result = subprocess.run(command, cwd=tmp_path, env=env, capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
