"""The installer child, the module the tool runs in a process of its own:
its uninstall called directly on host folders (links, permission bits, what
killed runs left), and run as `python -m` stopped before each step that
reaches the disk."""

import os
import pathlib
import re
import shutil
import signal
import stat
import subprocess
import sys

import pytest
from conftest import subprocess_env

from ascendra_tools.host import _installer_child as child

ROOT = pathlib.Path(__file__).resolve().parent.parent
HOST_UI = ROOT / "tests" / "fixtures" / "host_ui"
SAMPLE_HOST = ROOT / "ascendra_tools" / "sample_host"
HOST_FILES = ("index.html", "scripts.js")
ORIGINAL = {name: (SAMPLE_HOST / name).read_bytes() for name in HOST_FILES}
INSTALLED = {
    "index.html": (HOST_UI / "expected_index.html").read_bytes(),
    "scripts.js": (HOST_UI / "expected_scripts.js").read_bytes(),
}


@pytest.fixture
def installed(tmp_path):
    folder = tmp_path / "host"
    folder.mkdir()
    for name in HOST_FILES:
        (folder / name).write_bytes(INSTALLED[name])
    return folder


def contents(folder):
    return {name: (folder / name).read_bytes() for name in HOST_FILES}


def test_uninstall_restores_the_original_and_keeps_the_permission_bits(Ascendra_Setup, installed):
    os.chmod(installed / "index.html", 0o640)
    assert child.uninstall(Ascendra_Setup, str(installed)) == ({"index.html": 3, "scripts.js": 2}, {})
    assert contents(installed) == ORIGINAL
    assert stat.S_IMODE(os.stat(installed / "index.html").st_mode) == 0o640
    assert sorted(p.name for p in installed.iterdir()) == list(HOST_FILES)
    assert child.uninstall(Ascendra_Setup, str(installed)) == ({"index.html": 0, "scripts.js": 0}, {})
    assert contents(installed) == ORIGINAL


def test_a_linked_file_stays_linked(Ascendra_Setup, installed, tmp_path):
    """A symbolic link keeps naming the file it names; a hard link keeps
    sharing its content (written in place: a replacement would cut it off)."""
    elsewhere = tmp_path / "elsewhere.html"
    shutil.move(installed / "index.html", elsewhere)
    (installed / "index.html").symlink_to(elsewhere)
    os.link(installed / "scripts.js", tmp_path / "shared.js")
    child.uninstall(Ascendra_Setup, str(installed))
    assert (installed / "index.html").is_symlink() and elsewhere.read_bytes() == ORIGINAL["index.html"]
    assert os.path.samefile(installed / "scripts.js", tmp_path / "shared.js")
    assert (tmp_path / "shared.js").read_bytes() == ORIGINAL["scripts.js"]
    assert sorted(p.name for p in [*installed.iterdir(), *tmp_path.iterdir()] if p.name.startswith(".")) == []


def test_a_page_the_earlier_tool_left_marked_is_completed(Ascendra_Setup, installed):
    """What the tool's earlier uninstall left when it was stopped between
    writing the marked text over the page and deleting the blocks."""
    page = installed / "index.html"
    marked, present = child.marked(Ascendra_Setup, page.read_text(), child.FILES["index.html"])
    assert len(present) == 3 and marked.count(child.BLANK) == 2
    page.write_text(marked)
    assert child.uninstall(Ascendra_Setup, str(installed)).markers["index.html"] == 3
    assert contents(installed) == ORIGINAL


def _ended_pid():
    ended = subprocess.Popen([sys.executable, "-c", ""])
    ended.wait()
    return ended.pid


def test_what_dead_runs_left_is_removed_and_nothing_else(Ascendra_Setup, installed):
    dead, alive = _ended_pid(), os.getppid()
    stale = [f".index.html.{dead}.0.tmp", f"..index.html.{dead}.0.tmp.{dead}.0.tmp", f".scripts.js.{dead}.3.tmp"]
    kept = [
        f".index.html.{alive}.0.tmp",  # its writer still runs
        f".index.html.{dead}.x.tmp",
        f".other.html.{dead}.0.tmp",
        "index.html.bak",
    ]
    for name in stale + kept:
        (installed / name).write_text("left over")
    (installed / f".scripts.js.{dead}.9.tmp").mkdir()  # not a regular file
    child.uninstall(Ascendra_Setup, str(installed))
    assert contents(installed) == ORIGINAL
    left = sorted(p.name for p in installed.iterdir() if p.name not in HOST_FILES)
    assert left == sorted([*kept, f".scripts.js.{dead}.9.tmp"])


# Runs the child as the tool does, stopped (until killed) just before the
# n-th call of an os function: the steps that reach the disk.
STOPPED_CHILD = """
import os, runpy, sys, time
name, at = sys.argv[1], int(sys.argv[2])
real, calls = getattr(os, name), []
def stopped(*args):
    calls.append(args)
    if len(calls) == at:
        print("stopped", flush=True)
        time.sleep(600)
    return real(*args)
setattr(os, name, stopped)
sys.argv[1:] = sys.argv[3:]
runpy.run_module("ascendra_tools.host._installer_child", run_name="__main__")
"""


@pytest.mark.skipif(sys.platform == "win32", reason="kills with a signal")
@pytest.mark.parametrize(
    "call, at, page, script",
    [
        # Per file: the module's own rewrite of the copy (fsync, replace), then ours.
        ("fsync", 1, "old", "old"),
        ("replace", 1, "old", "old"),
        ("replace", 2, "old", "old"),
        ("fsync", 2, "new", "old"),
        ("replace", 3, "new", "old"),
        ("replace", 4, "new", "old"),
    ],
)
def test_killed_before_any_step_each_file_is_old_or_new_and_the_next_run_completes(
    tool, installed, call, at, page, script
):
    stopped = subprocess.Popen(
        [sys.executable, "-c", STOPPED_CHILD, call, str(at), "uninstall", str(installed)],
        stdout=subprocess.PIPE,
        text=True,
        env=subprocess_env(),
    )
    try:
        assert stopped.stdout.readline() == "stopped\n"
    finally:
        stopped.send_signal(signal.SIGKILL)
        stopped.wait(timeout=60)
        stopped.stdout.close()
    states = {
        name: {INSTALLED[name]: "old", ORIGINAL[name]: "new"}.get(content, "broken")
        for name, content in contents(installed).items()
    }
    assert states == {"index.html": page, "scripts.js": script}
    assert any(re.fullmatch(rf"\.+\w+\.\w+\.{stopped.pid}\..*tmp", p.name) for p in installed.iterdir())

    done = tool("uninstall-ui", installed)
    assert done.returncode == 0, done.stderr
    assert contents(installed) == ORIGINAL
    assert sorted(p.name for p in installed.iterdir()) == list(HOST_FILES)


def test_the_tool_runs_no_program_held_in_a_string():
    """Every child the tool starts is a module of its own (linted, covered,
    tested like the rest), never a `python -c` string."""
    sources = sorted((ROOT / "ascendra_tools").rglob("*.py"))
    offending = [
        f"{path.relative_to(ROOT)}:{number}"
        for path in sources
        for number, line in enumerate(path.read_text().splitlines(), 1)
        if re.search(r"""["']-c["']""", line)
    ]
    assert sources and offending == []
