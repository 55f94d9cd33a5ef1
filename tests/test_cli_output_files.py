"""The files the tool writes, their paths and the terminal: a path that
cannot take the file is a usage error naming it before any work (a FIFO
among them, which would hang the run); every file is written in one step,
so that a run interrupted while it writes leaves the old file; and every
file asked for is written whatever becomes of standard output."""

import os
import pathlib
import stat
import subprocess
import sys

import pytest
from cli_run import console_script, run, tool_env
from conftest import interrupted_child

from ascendra_tools.cli.commands.sweep import FILES as HEAT_MAPS

pytestmark = pytest.mark.skipif(sys.platform == "win32", reason="FIFOs, devices and POSIX signals")

SPINS = "\n".join(["19", "1", "2", "3", "20", "4", "5", "6", "7", "30", "8", "9"]) + "\n"
# A report small enough to take a second.
SMALL_REPORT = ["--base-units", 5, "--stops", 3, "--sessions", 2, "--check", 0]
HEAT_MAP = f"maps/{HEAT_MAPS['percentage']}"


def files_under(folder: pathlib.Path) -> set[str]:
    return {str(path.relative_to(folder)) for path in folder.rglob("*")}


# -- paths refused before any work -------------------------------------------------


@pytest.fixture
def place(tmp_path, monkeypatch):
    """A working folder with a file, a folder where the report's page goes
    and a link to a file not yet written."""
    (tmp_path / "some.csv").write_text("a,b\n")
    (tmp_path / "taken" / "report.html").mkdir(parents=True)
    (tmp_path / "link.png").symlink_to("target.png")
    monkeypatch.chdir(tmp_path)
    return tmp_path


REFUSED = {
    "a picture the library cannot write, beside a csv and json": (
        ["odds", "--png", "pic.txt", "--csv", "o.csv", "--json"],
        "cannot draw the picture pic.txt: the picture library writes no .txt file; name one ending in ",
    ),
    "a fan chart named as a page": (["season", "--png", "fan.html"], "writes no .html file"),
    "the csv and the picture on one path": (["season", "--csv", "same", "--png", "same"], "are one file"),
    "the csv as the odds picture": (["odds", "--csv", "o.png", "--png", "o.png"], "are one file"),
    "the picture a link to the csv": (["season", "--csv", "target.png", "--png", "link.png"], "are one file"),
    "the csv beside the picture's bet-count picture": (["odds", "--png", "o.png", "--csv", "o-bets.png"], "one file"),
    "the report's page a folder": (["report", "--out", "taken"], "taken/report.html: it is a folder"),
    "a picture in a missing folder": (["odds", "--png", "nowhere/x.png"], "there is no folder nowhere"),
    "a csv in a missing folder": (["compare", "--csv", "nowhere/x.csv"], "there is no folder nowhere"),
    "a heat-map folder in a missing folder": (["sweep", "--out", "nowhere/maps"], "there is no folder nowhere"),
    "a report folder in a missing folder": (["report", "--out", "nowhere/r"], "there is no folder nowhere"),
    "a session's folder in a missing folder": (["play", "--out", "nowhere/out"], "there is no folder nowhere"),
    "a file as the data folder": (["odds", "--appdata", "some.csv"], "--appdata: a file, not a folder: some.csv"),
    "a folder that refuses files": (["odds", "--out", "/proc/sys"], "/proc/sys: it refuses new files"),
    "a picture folder and a picture": (["odds", "--out", "maps", "--png", "x.png"], "not allowed with argument --out"),
    "demo into a file": (["demo", "--out", "some.csv"], "output folder some.csv: it is a file, not a folder"),
}


@pytest.mark.parametrize("name", REFUSED)
def test_a_path_that_cannot_take_its_file_is_refused_before_any_work(tool, place, name):
    argv, reason = REFUSED[name]
    if "/proc/sys" in argv and not os.path.isdir("/proc/sys"):
        pytest.skip("no /proc/sys here")
    before = files_under(place)
    done = tool(*argv)
    assert (done.returncode, done.stdout) == (2, ""), done.stderr
    assert len(done.stderr.splitlines()) == 1 and reason in done.stderr, done.stderr
    assert "No such file or directory" not in done.stderr  # the true reason, never the system's guess
    assert files_under(place) == before  # no folder made, no file begun


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="no /dev/full here")
def test_a_device_as_the_csv_is_refused_and_no_file_is_made_beside_it(tool):
    beside = pathlib.Path("/dev/full-length")
    existed = beside.exists()
    try:
        done = tool("odds", "--csv", "/dev/full")
        assert done.returncode == 2 and "/dev/full: it is a device, not a regular file" in done.stderr
        assert beside.exists() == existed
    finally:
        if beside.exists() and not existed:
            beside.unlink()


# Each command that writes, with a FIFO where a file of it goes: opening a FIFO to write waits for a reader.
FIFOS = {
    "odds csv": (["odds", "--csv", "fifo"], "fifo"),
    "odds length csv": (["odds", "--csv", "x.csv"], "x-length.csv"),
    "odds picture": (["odds", "--png", "fifo.png"], "fifo.png"),
    "odds picture folder": (["odds", "--out", "maps"], "maps/odds-bets.png"),
    "sweep csv": (["sweep", "--csv", "fifo"], "fifo"),
    "sweep heat map": (["sweep", "--out", "maps"], HEAT_MAP),
    "compare csv": (["compare", "--csv", "fifo"], "fifo"),
    "season csv": (["season", "--csv", "fifo"], "fifo"),
    "season picture": (["season", "--png", "fifo.png"], "fifo.png"),
    "replay csv": (["replay", "spins.txt", "--csv", "fifo"], "fifo"),
    "report page": (["report", "--out", "page"], "page/report.html"),
    "play's report": (["play", "--out", "session"], "session/report.html"),
}


@pytest.mark.parametrize("name", FIFOS)
def test_a_fifo_where_a_file_goes_is_a_usage_error_not_a_hang(tmp_path, name):
    argv, fifo = FIFOS[name]
    (tmp_path / fifo).parent.mkdir(exist_ok=True)
    os.mkfifo(tmp_path / fifo)
    (tmp_path / "spins.txt").write_text(SPINS)
    done = run(*argv, cwd=tmp_path, timeout=30)  # a hang ends in TimeoutExpired
    assert (done.returncode, done.stdout) == (2, ""), done.stderr
    assert f"{fifo}: it is a FIFO, not a regular file" in done.stderr
    assert stat.S_ISFIFO(os.stat(tmp_path / fifo).st_mode)  # left as it was


# -- a run interrupted while it writes ------------------------------------------------

# The tool with every file opened to write under a folder paused at its first
# write, once that write is on disk: SIGINT lands there, with the file begun.
PAUSED_WRITE = """
import builtins, os, sys, time

folder, argv = os.path.realpath(sys.argv[1]) + os.sep, sys.argv[2:]
os.chdir(folder)
marker = os.fdopen(os.dup(1), "w")
quiet = os.open(os.devnull, os.O_WRONLY)
os.dup2(quiet, 1)  # the tool's own lines: the marker alone reaches the test
real_open = builtins.open


class Paused:
    def __init__(self, stream):
        self._stream = stream

    def write(self, data):
        written = self._stream.write(data)
        self._stream.flush()
        print("started", file=marker, flush=True)
        time.sleep(60)
        return written

    def __getattr__(self, name):
        return getattr(self._stream, name)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self._stream.close()


def pausing_open(file, mode="r", *args, **kwargs):
    stream = real_open(file, mode, *args, **kwargs)
    named = isinstance(file, (str, os.PathLike)) and os.path.realpath(file).startswith(folder)
    return Paused(stream) if named and any(m in mode for m in "wax") else stream


builtins.open = pausing_open
from ascendra_tools.cli import main

sys.exit(main(argv))
"""

# Each command over the files of an earlier run, stopped in its first write.
INTERRUPTED = {
    "odds csv": (["odds", "--csv", "o.csv"], ["o.csv", "o-length.csv"]),
    "odds picture": (["odds", "--png", "o.png"], ["o.png", "o-bets.png"]),
    "season": (["season", "--sessions", 3, "--check", 0, "--csv", "s.csv", "--png", "s.png"], ["s.png", "s.csv"]),
    "sweep": (["sweep", "--base-units", "1,2", "--stops", "2,3", "--out", "maps"], [HEAT_MAP]),
    "compare": (["compare", "--csv", "c.csv"], ["c.csv"]),
    "replay's streamed csv": (["replay", "spins.txt", "--csv", "r.csv"], ["r.csv"]),
    "report": (["report", "--out", "page", *SMALL_REPORT], ["page/report.html"]),
    "play": (["play", "--out", "s", "--seed", 4], ["s/report.html", "s/report.eml", "s/balance-curve.png"]),
}


@pytest.mark.parametrize("name", INTERRUPTED)
def test_ctrl_c_while_a_file_is_written_leaves_the_old_file_and_no_scratch(tmp_path, name):
    argv, files = INTERRUPTED[name]
    work = tmp_path / "work"
    (work / "maps").mkdir(parents=True)
    (work / "spins.txt").write_text(SPINS)
    for file in files:
        (work / file).parent.mkdir(exist_ok=True)
        (work / file).write_text(f"an earlier run's {file}\n")
    before = files_under(work)
    _, code = interrupted_child(PAUSED_WRITE, str(work), *map(str, argv), delay=0.2, ASCENDRA_SMTP_SERVER="")
    assert code == 130
    assert {file: (work / file).read_text() for file in files} == {f: f"an earlier run's {f}\n" for f in files}
    assert files_under(work) == before  # no temporary file left beside them


def test_a_complete_run_replaces_the_file_keeping_its_mode_and_its_link(tool, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    target = tmp_path / "kept.csv"
    target.write_text("old\n")
    target.chmod(0o640)
    (tmp_path / "link.csv").symlink_to("kept.csv")
    done = tool("compare", "--csv", "link.csv")
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "link.csv").is_symlink() and target.read_text().startswith("strategy,")
    assert stat.S_IMODE(target.stat().st_mode) == 0o640
    assert sorted(files_under(tmp_path)) == ["kept.csv", "link.csv"]


def test_play_removes_an_older_sessions_file_once_it_ends_without_one(tool, tmp_path):
    # A server that refuses at once: the report is built and kept, no message is received.
    refusing = {
        "ASCENDRA_SMTP_SERVER": "127.0.0.1",
        "ASCENDRA_SMTP_PORT": "9",
        "ASCENDRA_SMTP_USERNAME": "player",
        "ASCENDRA_SMTP_PASSWORD": "secret",
        "ASCENDRA_SUPPORT_ADDRESS": "support@ascendra.test",
    }
    out = tmp_path / "s"
    out.mkdir()
    for name in ("report.html", "report.eml", "balance-curve.png"):
        (out / name).write_text("an earlier session's\n")
    done = tool("play", "--out", out, "--seed", 4, env=refusing)
    assert done.returncode == 3, done.stderr
    assert sorted(path.name for path in out.iterdir()) == ["balance-curve.png", "report.html"]
    assert (out / "balance-curve.png").read_bytes().startswith(b"\x89PNG")
    assert "<html>" in (out / "report.html").read_text()


# -- standard output closed or full --------------------------------------------------------

WRITERS = {
    "report": (["report", "--out", "page", *SMALL_REPORT], ["page/report.html"]),
    "odds": (["odds", "--csv", "o.csv", "--png", "o.png"], ["o.csv", "o-length.csv", "o.png", "o-bets.png"]),
    "odds json": (["odds", "--csv", "o.csv", "--json"], ["o.csv", "o-length.csv"]),
    "season": (["season", "--sessions", 3, "--check", 2, "--csv", "s.csv"], ["s.csv"]),
    "play": (["play", "--out", "s", "--seed", 4], ["s/report.html", "s/report.eml", "s/balance-curve.png"]),
}


def closed_pipe():
    """A pipe whose reader is gone before the tool writes its first line:
    `| head -1` at its earliest."""
    reader, writer = os.pipe()
    os.close(reader)
    return writer


@pytest.mark.parametrize("output", ["closed pipe", "full terminal"])
@pytest.mark.parametrize("name", WRITERS)
def test_every_file_is_written_whatever_becomes_of_standard_output(tmp_path, name, output):
    argv, files = WRITERS[name]
    if output == "full terminal" and not os.path.exists("/dev/full"):
        pytest.skip("no /dev/full here")
    stdout = closed_pipe() if output == "closed pipe" else os.open("/dev/full", os.O_WRONLY)
    try:
        done = subprocess.run(
            [console_script(), *map(str, argv)],
            cwd=tmp_path,
            env=tool_env(),
            stdout=stdout,
            stderr=subprocess.PIPE,
            text=True,
            timeout=120,
        )
    finally:
        os.close(stdout)
    assert [file for file in files if not (tmp_path / file).is_file()] == []
    own = [line for line in done.stderr.splitlines() if line.startswith("ascendra")]  # not the module's own
    if output == "closed pipe":
        assert (done.returncode, own) == (141, [])  # quiet, and the code says the pipe broke
    else:
        assert (done.returncode, own) == (1, ["ascendra: cannot write the output: No space left on device"])


def test_a_closed_pipe_after_the_first_line_still_gets_the_page(tmp_path):
    # As `ascendra report --out r | head -1` runs it.
    child = subprocess.Popen(
        [console_script(), "report", "--out", "r", *map(str, SMALL_REPORT)],
        cwd=tmp_path,
        env=tool_env(),
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )
    assert child.stdout.readline().startswith(b"Report on ")
    child.stdout.close()
    _, err = child.communicate(timeout=120)
    assert (child.returncode, err) == (141, b"")
    assert (tmp_path / "r" / "report.html").read_text().startswith("<!DOCTYPE html>")
