"""No result is lost and bad input is refused before any work: every case a
new user's trial found, run as the user ran it, with its exit code, what it
printed (JSON that parses where --json was given), the files it left and no
traceback; and no command writes a file it was not asked for."""

import dataclasses
import json
import os
import pathlib
import shutil
import subprocess
import sys
from collections.abc import Callable

import pytest
from exact_odds import session_law, session_odds

from ascendra_tools.cli import outputs
from ascendra_tools.exact import distribution, live_odds


@pytest.fixture
def locked(tmp_path):
    """A folder that refuses new files: mode 0555 for a user, the immutable
    flag for root (whom no mode stops)."""
    folder = tmp_path / "locked"
    folder.mkdir()
    if os.geteuid() != 0:
        folder.chmod(0o555)
        yield folder
        folder.chmod(0o755)
        return
    if shutil.which("chattr") is None:
        pytest.skip("as root only an immutable folder refuses a file, and chattr is not installed")
    made = subprocess.run(["chattr", "+i", str(folder)], capture_output=True, text=True)
    if made.returncode != 0:
        pytest.skip(f"as root only an immutable folder refuses a file, and this file system has none: {made.stderr}")
    try:
        yield folder
    finally:
        subprocess.run(["chattr", "-i", str(folder)], check=True)


@dataclasses.dataclass
class Case:
    argv: list
    code: int
    stdout: list = dataclasses.field(default_factory=list)  # texts it holds, or checks of the text or JSON answer
    stderr: str | None = None  # a text the one line on stderr holds
    files: set = dataclasses.field(default_factory=set)  # the files it leaves, relative to the test's folder
    anyway: bool = False  # the paths' checks passed, the file then refused at write time
    absent: list = dataclasses.field(default_factory=list)  # texts it must not print


def no_bet(answer):
    e = answer["exact"]
    return (e["p_no_bet"], e["p_loss_floor"], e["p_stop_reached"]) == (1.0, 0.0, 0.0)


def written_is_missing(name):
    return lambda answer: any(path.endswith(name) for path in answer["files_not_written"])


BIG = ["1e15", "1e308"]
CASES = {
    # 1. Results lost to an output file.
    "csv in a locked folder, json": Case(
        ["odds", "--csv", "LOCKED/x.csv", "--json"], 2, stderr="cannot write the CSV LOCKED/x.csv"
    ),
    "csv refused at write time, json": Case(
        ["odds", "--csv", "LOCKED/x.csv", "--json"],
        1,
        [written_is_missing("locked/x.csv"), lambda a: a["exact"]["percentage"] > 0 and a["percentage"] > 0],
        anyway=True,
    ),
    "a locked picture before a good csv": Case(
        ["odds", "--png", "LOCKED/x.png", "--csv", "TMP/ok.csv"], 2, stderr="cannot write the picture"
    ),
    "a picture refused at write time, the csv still written": Case(
        ["odds", "--png", "LOCKED/x.png", "--csv", "TMP/ok.csv"],
        1,
        ["Exact probability", "CSV: TMP/ok.csv", "Not written: LOCKED/x.png: "],
        files={"ok.csv", "ok-length.csv"},  # the length figures' CSV beside the distribution's
        anyway=True,
    ),
    "a sweep's locked heat-map folder, before any cell": Case(
        ["sweep", "--out", "LOCKED/maps", "--stops", "1:12"], 2, stderr="cannot write into the heat-map folder"
    ),
    "heat maps refused at write time, the cells and csv kept": Case(
        ["sweep", "--out", "LOCKED", "--csv", "TMP/s.csv", "--base-units", "1,2", "--stops", "2,3", "--json"],
        1,
        [lambda a: len(a["cells"]) == 4 and len(a["files_not_written"]) == 3 and a["pictures"] == []],
        files={"s.csv"},
        anyway=True,
    ),
    "a season's locked picture, before any season": Case(
        ["season", "--png", "LOCKED/fan.png", "--csv", "TMP/ok.csv"], 2, stderr="cannot write the picture"
    ),
    "a season's picture refused at write time, the csv still written": Case(
        ["season", "--sessions", 3, "--check", 0, "--png", "LOCKED/fan.png", "--csv", "TMP/ok.csv"],
        1,
        ["P(ahead", "CSV: TMP/ok.csv", "Not written: LOCKED/fan.png: "],
        files={"ok.csv"},
        anyway=True,
    ),
    "a report's locked folder, before any part": Case(
        ["report", "--out", "LOCKED/report"], 2, stderr="cannot write into the report folder LOCKED/report"
    ),
    "a report's page refused at write time, its figures kept": Case(
        ["report", "--out", "LOCKED", *["--base-units", 5, "--stops", 3, "--sessions", 2, "--check", 0], "--json"],
        1,
        [
            written_is_missing("locked/report.html"),
            lambda a: a["page"] is None and a["odds"]["exact"]["percentage"] > 0,
        ],
        anyway=True,
    ),
    "a regular file on the way": Case(
        ["odds", "--csv", "TMP/regular/x.csv"], 2, stderr="TMP/regular is a file, not a folder"
    ),
    "a regular file as the folder": Case(["play", "--out", "TMP/regular"], 2, stderr="it is a file, not a folder"),
    # 2. play loses the session.
    "play into a locked folder": Case(["play", "--out", "LOCKED", "--seed", 4], 2, stderr="output folder"),
    "play's files refused at write time, the outcome told": Case(
        ["play", "--out", "LOCKED", "--seed", 4],
        1,
        ["Outcome: Won", "Report e-mail", "Not written: LOCKED/report.html: ", "Not written: LOCKED/balance-curve.png"],
        anyway=True,
    ),
    "play's files refused at write time, json": Case(
        ["play", "--out", "LOCKED", "--seed", 4, "--json"],
        1,
        [lambda a: a["outcome"] == "Won" and a["delivered"] is True, written_is_missing("report.html")],
        anyway=True,
    ),
    "play with a huge balance": Case(
        ["play", "--initial-balance", "1e308", "--out", "TMP/out"], 2, stderr="2**46 = 70,368,744,177,664"
    ),
    "play with a huge base unit": Case(["play", "--base-unit", "1e308", "--out", "TMP/out"], 2, stderr="2**46"),
    # 3. Bad amounts found late.
    **{
        f"{command} {option} {value}": Case([command, option, value], 2, stderr="2**46")
        for command in ("odds", "sweep", "compare")
        for option, value in [("--goal", big) for big in BIG] + [("--initial-balance", "1e308")]
    },
    "huge candidates": Case(["optimal", "--candidates", "1,1e308"], 2, stderr="2**46"),
    **{
        f"{command} with a base-unit step too small for a float": Case(
            [command, "--base-units" if command == "report" else "--base-unit-range", "1:2:1e-320"],
            2,
            stderr="more than 1000 values in '1:2:1e-320'",
        )
        for command in ("sweep", "report")
    },
    "a stop-count range past a float": Case(["sweep", "--stops", "1:1" + "0" * 400], 2, stderr="more than 1000 values"),
    **{
        f"{command} with a currency text of 100,000 characters": Case(
            [command, "--currency", "€" * 100_000], 2, stderr="a currency sign of at most 16 characters, not 100,000"
        )
        for command in ("odds", "report")
    },
    "amounts whose books round a balance to -0.0": Case(
        ["odds", "--base-unit", 0.05, "--initial-balance", 0.3, "--goal", 0.55, "--max-loss", 0.45, "--json"],
        0,
        [lambda a: a["exact_not_computed"] is None and a["exact"]["p_profit"] > 0],
    ),
    "a goal of -0.0": Case(["odds", "--goal=-0.0", "--json"], 0, [lambda a: a["goal"] == 0.0]),
    "a loss limit of -0.0": Case(["odds", "--max-loss=-0.0", "--json"], 0, [no_bet]),
    # 4. Wrong success reports and wrong words.
    "install-ui without scripts.js": Case(
        ["install-ui", "TMP/host"],
        1,
        ["Nothing was installed: scripts.js is not in the folder", "(2 times)"],
    ),
    "install-ui without scripts.js, json": Case(
        ["install-ui", "TMP/host", "--json"], 1, [lambda a: a["installed"] is False]
    ),
    "a first stake above the loss limit": Case(
        ["odds", "--base-unit", 60], 0, ["no bet is placed: the first stake $60.00"], absent=["loss floor) 100"]
    ),
    "a loss limit of 0": Case(["odds", "--max-loss", 0, "--json"], 0, [no_bet]),
    "sweep's cells that cannot reach the goal still count for profit": Case(
        ["sweep", "--base-units", "0.1,10", "--stops", "1,2", "--json"],
        0,
        [
            lambda a: a["best"]["expected_profit"]["base_unit"] == 0.1 and a["best"]["p_profit"]["base_unit"] == 0.1,
            lambda a: a["best"]["percentage"]["base_unit"] == 10,
            lambda a: [c["playable"] for c in a["cells"]] == [True] * 4,
        ],
    ),
    "sweep's words for them": Case(
        ["sweep", "--base-units", "0.1,10", "--stops", "1"], 0, ["G: plays, but cannot reach the goal"]
    ),
    "a check of one session": Case(
        ["odds", "--live", "--check", 1, "--seed", 3], 0, ["too small a check to judge"], absent=["within 4"]
    ),
    "a check of one session, json": Case(
        ["odds", "--live", "--check", 1, "--json"], 0, [lambda a: a["live"]["check"]["within"] is None]
    ),
    "probabilities too small for four places": Case(
        ["odds", "--stop", 30, "--base-unit", 1, "--initial-balance", 200, "--goal", 20, "--max-loss", 150],
        0,
        ["): 6.141e-06% — inside", "P(ending in profit) 6.141e-06%", "loss floor) > 99.9999%"],
        absent=["0.0000%   ", "100.0000%", "< 0.0001%"],
    ),
    "a probability a double holds as 1 beside a complement that can happen": Case(
        ["odds", "--base-unit", 0.125, "--live", "--check", 0, "--max-stake", 10**6],
        0,
        [
            "P(stop count reached) > 99.9999%   P(ended at the loss floor) 7.954e-21%",
            "Won > 99.9999%   Lost 7.954e-21%",
        ],
        absent=["100.0000%"],
    ),
    "a goal out of reach on float books: 0, not a bound": Case(
        ["odds", "--base-unit", 0.1, "--initial-balance", 10**6, "--max-loss", 10**6],
        0,
        [
            "  0% by arithmetic: 3 wins in a row from $0.10 make at most $0.70 < goal $10.00",
            "Exact probability on the simulated wheel (18 winning numbers of 37): 0.0000% — inside",
            "P(stop count reached) > 99.9999%   P(ended at the loss floor) below 3.58e-295%",
        ],
        absent=["37): below"],
    ),
    "an interval's bounds close to the exact figure": Case(
        ["odds", "--stop", 25, "--base-unit", 1, "--initial-balance", 200, "--goal", 20, "--max-loss", 150]
        + ["--seed", 1],
        0,
        ["Wilson interval 0.0018% to 0.06%", "0.0002254% — outside the interval (0.0018% to 0.0566%)"],
    ),
    "one base unit, one stop count": Case(
        ["sweep", "--base-units", 1, "--stops", 3], 0, ["Sweep of 1 base unit x 1 stop count:"]
    ),
    "one recorded spin": Case(["replay", "TMP/one.txt"], 0, ["Replay of 1 recorded spin from"]),
    # 5. Surprises.
    "a picture without the demo extra": Case(
        ["odds", "--png", "TMP/x.png"], 2, stderr="pictures need matplotlib and numpy, which the tool's demo extra"
    ),
    "replay with another option than 1-18": Case(
        ["replay", "TMP/spins.txt", "--option", "red"],
        0,
        ["the simulator counts 1-18 as a win, as the host's percentage does"],
    ),
    "replay on 1-18": Case(["replay", "TMP/spins.txt", "--option", "low"], 0, absent=["the simulator counts"]),
    "outcome words said once": Case(
        ["odds", "--live", "--check", 0], 0, ['"Won": the stop count of wins in a row was reached (not necessarily']
    ),
}


def files_under(folder: pathlib.Path) -> set[str]:
    return {str(path.relative_to(folder)) for path in folder.rglob("*") if path.is_file()}


@pytest.mark.parametrize("name", CASES)
def test_every_reproduction(tool, tmp_path, monkeypatch, request, name):
    case = CASES[name]
    places = {"TMP": str(tmp_path)}
    if any("LOCKED" in str(arg) for arg in case.argv):
        places["LOCKED"] = str(request.getfixturevalue("locked"))
    (tmp_path / "regular").write_text("a file, not a folder\n")
    (tmp_path / "one.txt").write_text("5\n")
    (tmp_path / "spins.txt").write_text("\n".join(["19", "1", "2", "3", "20", "4", "5", "6"]) + "\n")
    host = tmp_path / "host"
    if "install-ui" in case.argv:
        assert tool("install-ui", "--sample", host).returncode == 0
        (host / "scripts.js").unlink()
    if case.anyway:
        monkeypatch.setattr(outputs, "check_file", lambda *args: None)
        monkeypatch.setattr(outputs, "check_folder", lambda *args: None)
    if name == "a picture without the demo extra":
        for module in outputs.PICTURE_MODULES:
            monkeypatch.setitem(sys.modules, module, None)
    before = files_under(tmp_path)
    monkeypatch.chdir(tmp_path)

    def placed(text):
        for key, value in places.items():
            text = text.replace(key, value)
        return text

    done = tool(*(placed(str(arg)) for arg in case.argv))

    assert done.returncode == case.code, done.stderr
    assert "Traceback" not in done.stdout + done.stderr
    if case.code == 2:
        assert done.stdout == "" and len(done.stderr.splitlines()) == 1
    if case.stderr is not None:
        assert placed(case.stderr) in done.stderr
    answer = json.loads(done.stdout) if "--json" in case.argv and case.code != 2 else None
    for expected in case.stdout:
        if isinstance(expected, Callable):
            assert expected(answer), done.stdout
        else:
            assert placed(expected) in done.stdout, done.stdout
    for unexpected in case.absent:
        assert unexpected not in done.stdout
    assert files_under(tmp_path) - before == case.files


# -- nothing written unasked ---------------------------------------------------------------------


@pytest.mark.parametrize(
    "argv, asked",
    [
        (["odds", "--live", "--check", 50], set()),
        (["optimal", "--candidates", "1,5"], set()),
        (["sweep", "--base-units", "1,2", "--stops", "2,3"], set()),
        (["compare"], set()),
        (["season", "--sessions", 3, "--check", 2], set()),
        (["season", "--sessions", 3, "--check", 0, "--csv", "season.csv"], {"season.csv"}),
        (["report", "--out", "r", "--base-units", 5, "--stops", 3, "--sessions", 2, "--check", 0], {"r/report.html"}),
        (["replay", "spins.txt"], set()),
        (["replay", "spins.txt", "--csv", "sessions.csv"], {"sessions.csv"}),
        (["odds", "--csv", "odds.csv"], {"odds.csv", "odds-length.csv"}),
        (["odds", "--out", "maps"], {"maps/odds-distribution.png", "maps/odds-bets.png"}),
        (
            ["play", "--out", "session", "--seed", 4],
            {"session/report.html", "session/report.eml", "session/balance-curve.png"},
        ),
        (["install-ui", "--sample", "web"], {"web/index.html", "web/scripts.js"}),
    ],
)
def test_no_command_writes_a_file_it_was_not_asked_for(tool, tmp_path, monkeypatch, argv, asked):
    (tmp_path / "spins.txt").write_text("\n".join(["1", "2", "3", "30", "7", "12", "3"]) + "\n")
    monkeypatch.chdir(tmp_path)
    before = {str(path.relative_to(tmp_path)) for path in tmp_path.rglob("*")}
    done = tool(*argv)
    assert done.returncode == 0, done.stderr
    after = {str(path.relative_to(tmp_path)) for path in tmp_path.rglob("*")}
    folders = {str(pathlib.Path(name).parent) for name in asked} - {"."}
    assert after - before == asked | folders


# -- the output checks themselves ----------------------------------------------------------------


def test_a_path_check_leaves_nothing_behind_and_makes_no_folder(tmp_path):
    outputs.check_file(tmp_path / "x.csv", "CSV")
    outputs.check_folder(tmp_path / "maps", "heat-map folder", ["sweep-p-profit.png"])
    existing = tmp_path / "kept.csv"
    existing.write_text("old\n")
    outputs.check_file(existing, "CSV")
    assert sorted(path.name for path in tmp_path.iterdir()) == ["kept.csv"]
    assert existing.read_text() == "old\n"  # opened to append, not truncated


def test_a_locked_folder_and_a_locked_file_are_refused(locked):
    for check in (lambda: outputs.check_file(locked / "x.csv", "CSV"), lambda: outputs.check_folder(locked, "folder")):
        with pytest.raises(outputs.UsageError, match=str(locked)):
            check()


# -- a negative goal and a floor below zero --------------------------------------------------------


@pytest.mark.parametrize(
    "case",
    [
        (1, 10, -3, 15, 3),  # the floor at -5
        (5, 100, -20, 150, 3),
        (0.25, 5.5, -2.5, 8.0, 3),  # floats, balances rounded after every win
        (2, 10, -100, 30, 4),  # every session ends above the goal
        (1, 10, -1, 10, 2),  # the floor at 0 exactly
        (0.05, 0.3, 0.55, 0.45, 3),  # the floor at -0.15: a win from -0.1 rounds to -0.0
    ],
)
def test_a_negative_goal_and_a_floor_below_zero_match_the_fraction_walks(case):
    want = session_odds(*case)
    d = distribution(*case)
    assert d.p_success == pytest.approx(float(want.success), abs=1e-14)
    assert d.expected_profit == pytest.approx(float(want.expected_profit), rel=1e-12, abs=1e-13)
    assert d.expected_bets == pytest.approx(float(want.expected_spins), rel=1e-12)
    base, initial, goal, max_loss, stop = case
    initial, goal, max_loss = round(initial, 2), round(goal, 2), round(max_loss, 2)  # the live setup's cents
    live, law = live_odds(*case), session_law(base, initial, goal, max_loss, stop, live=True)
    assert live.percentage / 100 == pytest.approx(float(law.probability(lambda b, k: b >= initial + goal)), abs=1e-14)
    for word, p in law.outcome_words(base, initial, max_loss, stop).items():
        assert live.outcomes[word] == pytest.approx(float(p), abs=1e-14)


@pytest.mark.parametrize("command", ["odds", "compare", "sweep", "optimal"])
def test_the_tool_takes_a_negative_goal_and_a_floor_below_zero(tool, command):
    amounts = ["--goal", -5, "--max-loss", 150, "--initial-balance", 100]
    extra = {"odds": ["--base-unit", 5], "compare": ["--base-unit", 5], "sweep": ["--base-units", 5, "--stops", 3]}
    answer, _ = tool.json(command, *amounts, *extra.get(command, []))
    if command == "odds":
        assert answer["exact"]["percentage"] == pytest.approx(distribution(5, 100, -5, 150, 3).percentage, abs=1e-12)
