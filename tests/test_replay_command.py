"""`ascendra replay`: a recorded history played against a hand count, its
progress, its columns, its refusals naming the line, double zero, pipes,
flat memory in the length of the history, and a CSV that fails partway."""

import contextlib
import csv
import errno
import json
import os
import random
import re
import sys
import threading

import pytest
from analysis_cli import amount_args, read_rows
from cli_run import console_script, run, tool_env
from peak_memory import peak_memory_kib

from ascendra_tools.cli import render
from ascendra_tools.exact import Wheel, distribution
from ascendra_tools.exact.statistics import binomial_p_value

# Numbers that are red and 1-18 at once, or neither, so that the simulator
# (1-18) and live play on red win and lose together. Base unit 1, balance 10,
# goal 1, loss limit 3, two wins in a row:
HISTORY = [
    1,
    3,  # win, win: stop reached at 13                      (2 spins, yes, Won)
    20,
    22,
    24,  # three losses: 7, and the next stake would pass 7   (3 spins, no, Lost)
    5,
    20,
    0,
    7,
    9,  # 11, 9, 8, 9, 11: two wins in a row at 11          (5 spins, yes, Won)
    12,
]  # one win, then the recording ends                  (incomplete)
HAND_COUNT = [(2, "yes", "Won", 13), (3, "no", "Lost", 7), (5, "yes", "Won", 11)]


def test_replay_of_a_short_history_matches_the_hand_count(tool, tmp_path):
    history = tmp_path / "spins.txt"
    history.write_text("# recorded at table 3\n" + "\n".join(map(str, HISTORY)) + "\n\n")
    out = tmp_path / "followed.csv"
    answer, _ = tool.json("replay", history, *amount_args(1, 10, 1, 3), "--stop", 2, "--csv", out)
    rows = read_rows(out)
    for mode, word in (("simulator", 1), ("live", 2)):
        mine = [row for row in rows if row["mode"] == mode]
        assert [(int(r["spins"]), r["outcome"], float(r["final_balance"])) for r in mine[:3]] == [
            (count[0], count[word], count[3]) for count in HAND_COUNT
        ]
        assert (mine[3]["outcome"], mine[3]["final_balance"]) == ("incomplete", "")
        summary = answer[mode]
        assert (summary["sessions"], summary["incomplete"], summary["spins_used"], summary["successes"]) == (
            3,
            1,
            10,
            2,
        )
    p = distribution(1, 10, 1, 3, 2).p_success
    assert answer["simulator"]["p_value"] == pytest.approx(binomial_p_value(2, 3, p))
    assert answer["live"]["outcomes"] == {"Won": 2, "Lost": 1, "Table Limit": 0, "Tied": 0}
    assert "warning" not in answer  # the same words every time: the text gives them
    text = tool("replay", history, *amount_args(1, 10, 1, 3), "--stop", 2, "--csv", out).stdout
    assert text.splitlines()[-1].startswith("Warning: settings chosen because they did well on this history")


def test_replay_shows_its_progress_only_when_asked(tool, tmp_path, monkeypatch):
    # Every step shown at once, so that a short history shows them all.
    monkeypatch.setattr(render, "PROGRESS_DELAY", 0.0)
    monkeypatch.setattr(render, "PROGRESS_EVERY", 0.0)
    rng = random.Random(11)
    history = tmp_path / "spins.txt"
    history.write_text("".join(f"{rng.randint(0, 36)}\n" for _ in range(2000)))
    answer, shown_text = tool.json("replay", history, "--csv", tmp_path / "a.csv", "--progress", "always")
    shown = re.findall(
        r"^replay (through the simulator|on the virtual table): ([\d,]+) of 2,000 spins$", shown_text, re.M
    )
    for phase, mode in (("through the simulator", "simulator"), ("on the virtual table", "live")):
        used = [int(count.replace(",", "")) for name, count in shown if name == phase]
        # One line after each complete session, the last at the spins those sessions used.
        assert len(used) == answer[mode]["sessions"] > 10
        assert used == sorted(used) and used[-1] == answer[mode]["spins_used"] <= 2000
    quiet = tool("replay", history, "--csv", tmp_path / "b.csv")  # not a terminal: no progress
    assert quiet.returncode == 0 and quiet.stderr == ""


def test_replay_reads_a_csv_column_by_name_or_number(tool, tmp_path):
    history = tmp_path / "spins.csv"
    history.write_text("time,number\n" + "".join(f"12:{i:02d},{n}\n" for i, n in enumerate(HISTORY)))
    by_name, _ = tool.json(
        "replay", history, "--column", "number", *amount_args(1, 10, 1, 3), "--stop", 2, "--csv", tmp_path / "a.csv"
    )
    by_number, _ = tool.json(
        "replay", history, "--column", 2, *amount_args(1, 10, 1, 3), "--stop", 2, "--csv", tmp_path / "b.csv"
    )
    assert by_name["simulator"] == by_number["simulator"] and by_name["simulator"]["sessions"] == 3
    assert (tmp_path / "a.csv").read_text() == (tmp_path / "b.csv").read_text()


@pytest.mark.parametrize(
    "lines, extra, words",
    [
        (["5", "37"], [], "line 2: '37' is not a number of a single-zero wheel (0 to 36)"),
        (["5", "00"], [], "line 2: '00' is not a number of a single-zero wheel"),
        (
            ["5", "", "red"],
            ["--wheel", "double"],
            "line 3: 'red' is not a number of a double-zero wheel (0 to 36 or 00)",
        ),
        # More digits than int() takes, quoted cut short.
        (["5", "7" * 5000], [], f"line 2: '{'7' * 40}...' is not a number of a single-zero wheel (0 to 36)"),
        (["5", "\u00b2"], [], "line 2: '\u00b2' is not a number of a single-zero wheel"),  # a digit int() refuses
        (["5", "#" + "x" * 70_000], [], "line 2: longer than 65,536 characters"),  # never held whole
    ],
)
def test_replay_refuses_a_number_the_wheel_lacks_naming_its_line(tool, tmp_path, lines, extra, words):
    history = tmp_path / "spins.txt"
    history.write_text("\n".join(lines) + "\n")
    done = tool("replay", history, *extra)
    assert done.returncode == 2 and words in done.stderr and len(done.stderr.splitlines()) == 1


def test_replay_on_a_double_zero_wheel_deals_00_as_a_loss(tool, tmp_path):
    history = tmp_path / "spins.txt"
    history.write_text("\n".join(["00", "00", "00", "1", "3"]) + "\n")
    answer, _ = tool.json(
        "replay", history, "--wheel", "double", *amount_args(1, 10, 1, 3), "--stop", 2, "--csv", tmp_path / "s.csv"
    )
    rows = read_rows(tmp_path / "s.csv")
    assert [(r["mode"], r["spins"], r["outcome"]) for r in rows] == [
        ("simulator", "3", "no"),
        ("simulator", "2", "yes"),
        ("live", "3", "Lost"),
        ("live", "2", "Won"),
    ]
    assert answer["simulator"]["exact_probability"] == pytest.approx(
        distribution(1, 10, 1, 3, 2, wheel=Wheel(zeros=2)).p_success
    )


@contextlib.contextmanager
def piped(history):
    """A FIFO beside `history` that a thread fills with it, as `<(cat FILE)`
    hands a command a pipe to read."""
    fifo = history.with_suffix(".fifo")
    os.mkfifo(fifo)

    def fill():
        left = memoryview(history.read_bytes())
        with open(fifo, "wb", buffering=0) as pipe:  # waits for the reader
            with contextlib.suppress(BrokenPipeError):
                while left:
                    left = left[pipe.write(left) :]

    writer = threading.Thread(target=fill, daemon=True)
    writer.start()
    try:
        yield fifo
    finally:
        if writer.is_alive():  # the reader never came: let the writer's open return
            with contextlib.suppress(OSError):
                os.close(os.open(fifo, os.O_RDONLY | os.O_NONBLOCK))
        writer.join(timeout=60)


@pytest.mark.skipif(sys.platform != "linux", reason="reads the peak resident memory of a child")
@pytest.mark.parametrize("source", ["file", "pipe"])
def test_replay_memory_stays_flat_in_the_length_of_the_history(tmp_path, source):
    """The history is read once, every line checked, into a copy of its
    numbers that both passes read as they play, and each session's row is
    written as it ends: fifteen times the spins, about the same memory
    (holding them all took some 60 to 150 bytes a spin), from a file or a
    pipe. Each peak is the command's own, not the test process's
    (`peak_memory`)."""
    peaks = {}
    for spins in (20_000, 300_000):
        rng = random.Random(spins)
        history = tmp_path / f"{spins}.txt"
        with open(history, "w") as file:
            file.writelines(f"{rng.randint(0, 36)}\n" for _ in range(spins))
        with contextlib.ExitStack() as stack:
            read = history if source == "file" else stack.enter_context(piped(history))
            argv = [console_script(), "replay", read, "--csv", tmp_path / f"{spins}.csv"]
            peaks[spins] = peak_memory_kib(argv, env=tool_env())
        assert sum(1 for _ in open(tmp_path / f"{spins}.csv")) > spins // 20  # every session's row
    assert peaks[300_000] - peaks[20_000] < 4 * 1024, peaks


@pytest.mark.skipif(sys.platform == "win32", reason="POSIX pipes")
@pytest.mark.parametrize("source", ["/dev/stdin", "fifo"])
def test_replay_from_a_pipe_plays_what_the_file_plays(tmp_path, source):
    """A pipe cannot be read twice (the check and the two passes once read
    it three times, and played nothing)."""
    rng = random.Random(5)
    history = tmp_path / "spins.txt"
    history.write_text("# a comment\n" + "".join(f"{rng.randint(0, 36)}\n" for _ in range(3000)))
    flags = ["--json", "--stop", 2]
    from_file = run("replay", history, *flags, timeout=120)
    assert from_file.returncode == 0, from_file.stderr
    with contextlib.ExitStack() as stack:
        if source == "fifo":
            done = run("replay", stack.enter_context(piped(history)), *flags, timeout=120)
        else:
            done = run("replay", source, *flags, input=history.read_text(), timeout=120)
    assert done.returncode == 0, done.stderr
    answer, expected = json.loads(done.stdout), json.loads(from_file.stdout)
    assert answer["simulator"]["sessions"] > 100 and answer.pop("file") != expected.pop("file")
    assert answer == expected


def test_replay_refuses_a_bad_line_at_the_end_before_any_session(tool, tmp_path):
    history = tmp_path / "spins.txt"
    history.write_text("".join(f"{n % 37}\n" for n in range(5000)) + "# a comment\n99\n")
    out = tmp_path / "sessions.csv"
    done = tool("replay", history, "--csv", out)
    assert (
        done.returncode == 2
        and done.stderr
        == f"ascendra: error: {history} line 5002: '99' is not a number of a single-zero wheel (0 to 36)\n"
    )
    assert not out.exists() and done.stdout == ""


def test_replay_refuses_to_write_its_sessions_over_the_history(tool, tmp_path):
    history = tmp_path / "spins.txt"
    history.write_text("".join(f"{n % 37}\n" for n in range(100)))
    kept = history.read_bytes()
    done = tool("replay", history, "--csv", tmp_path / "." / "spins.txt")
    assert done.returncode == 2 and "is the history itself" in done.stderr
    assert history.read_bytes() == kept


class FillingWriter:
    """A CSV writer whose disk fills after `rows` rows."""

    def __init__(self, writer, rows: int) -> None:
        self._writer, self._left = writer, rows

    def writerow(self, row):
        if not self._left:
            raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
        self._left -= 1
        return self._writer.writerow(row)


def test_replay_plays_every_session_when_its_csv_fails_partway(tool, tmp_path, monkeypatch):
    """The rows go out as the sessions end; a write that fails after some of
    them is kept as a file not written, leaves no part of the file, and the
    rest are still played and counted: the figures match a run without the CSV."""
    rng = random.Random(8)
    history = tmp_path / "spins.txt"
    history.write_text("".join(f"{rng.randint(0, 36)}\n" for _ in range(6000)))
    plain, _ = tool.json("replay", history)
    real = csv.writer
    monkeypatch.setattr(
        csv, "writer", lambda stream, *args, **kwargs: FillingWriter(real(stream, *args, **kwargs), 100)
    )
    out = tmp_path / "sessions.csv"
    done = tool("replay", history, "--csv", out, "--json")
    assert done.returncode == 1, done.stderr
    answer = json.loads(done.stdout)
    assert answer["csv"] is None and answer["files_not_written"] == {str(out): os.strerror(errno.ENOSPC)}
    assert sorted(path.name for path in tmp_path.iterdir()) == ["spins.txt"]
    assert plain["simulator"]["sessions"] > 500
    assert (answer["simulator"], answer["live"]) == (plain["simulator"], plain["live"])
