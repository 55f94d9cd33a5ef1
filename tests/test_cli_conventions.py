"""The tool behaves like the command-line tools people know: --traceback on
either side of the command, a quiet end on a closed pipe, help for every
option, bounded memory on large inputs, and a reason beside every 0% that
arithmetic forces."""

import argparse
import csv
import json
import re
import subprocess
import sys

import pytest
from cli_run import cap_address_space, console_script, run, tool_env

from ascendra_tools.cli import build_parser, parse_arguments
from ascendra_tools.cli.commands import COMMANDS

# A small report: one base unit and two stop counts to sweep, a short season, no check.
REPORT = ["--base-units", "5", "--stops", "2,3", "--sessions", "3", "--check", "0"]

# An error that no check foresees: reading the saved form fails in a way
# nothing expects (a form file of the wrong kind is a usage error, exit 2).
UNFORESEEN = """
import sys
from ascendra_tools.cli.main import main
from ascendra_tools.host.session import FormFile

def unforeseen(self):
    raise RuntimeError("no check foresees this")

FormFile.saved_form = unforeseen
sys.exit(main(sys.argv[1:]))
"""


def test_an_unexpected_error_is_one_line_without_traceback(tool, tmp_path, monkeypatch):
    from ascendra_tools.host.session import FormFile

    def unforeseen(self):
        raise RuntimeError("no check foresees this")

    monkeypatch.setattr(FormFile, "saved_form", unforeseen)
    quiet = tool("odds", "--appdata", tmp_path)
    assert quiet.returncode == 1
    assert quiet.stderr.startswith("ascendra: RuntimeError: no check foresees this")
    assert "run with --traceback" in quiet.stderr and "Traceback" not in quiet.stderr


@pytest.mark.parametrize("where", ["before", "after"])
def test_traceback_on_either_side_of_the_command(tmp_path, where):
    # The interpreter prints the traceback and sets the exit code: a process of its own.
    argv = ["odds", "--appdata", str(tmp_path)]
    argv = ["--traceback", *argv] if where == "before" else [*argv, "--traceback"]
    loud = subprocess.run(
        [sys.executable, "-c", UNFORESEEN, *argv], capture_output=True, text=True, env=tool_env(), timeout=120
    )
    assert loud.returncode == 1
    assert loud.stderr.startswith("Traceback (most recent call last):")
    assert loud.stderr.rstrip().splitlines()[-1] == "RuntimeError: no check foresees this"


def test_output_piped_into_head_ends_quietly():
    # Far more rows than a pipe holds: the writes after `head` has gone fail.
    candidates = ",".join(str(unit) for unit in range(11, 4000))  # all above the goal: none simulated
    producer = subprocess.Popen(
        [console_script(), "optimal", "--candidates", candidates],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        env=tool_env(),
    )
    head = subprocess.Popen(["head", "-n", "2"], stdin=producer.stdout, stdout=subprocess.PIPE)
    producer.stdout.close()
    shown, _ = head.communicate(timeout=120)
    errors = producer.stderr.read().decode()
    producer.wait(timeout=120)
    assert len(shown.decode().splitlines()) == 2
    assert errors == ""
    assert producer.returncode == 141  # the pipe broke, said as a shell says SIGPIPE


# main on a stdout whose pipe has no reader, in a child of its own (stdout's
# descriptor is replaced): its exit code and whether it left a descriptor open.
CLOSED_PIPE = """
import os, sys
from ascendra_tools.cli.main import main

def descriptors():
    opened = set()
    for fd in range(256):
        try:
            os.fstat(fd)
        except OSError:
            continue
        opened.add(fd)
    return opened

reader, writer = os.pipe()
os.close(reader)
os.dup2(writer, 1)
os.close(writer)
before = descriptors()
code = main(["--version"])
print(code, sorted(descriptors() - before), file=sys.stderr)
"""


def test_a_closed_pipe_leaves_no_descriptor_open():
    done = subprocess.run(
        [sys.executable, "-c", CLOSED_PIPE], capture_output=True, text=True, env=tool_env(), timeout=60
    )
    assert done.stderr.splitlines()[-1] == "141 []"


def test_version(tool):
    done = tool("--version")
    assert done.returncode == 0 and done.stdout.startswith("ascendra ")


@pytest.mark.parametrize(
    "argv, command, traceback",
    [
        ([], "demo", False),  # the bare command
        (["--traceback"], "demo", True),
        (["--traceback", "sweep", "--stops", "2:3"], "sweep", True),
        (["sweep", "--stops", "2:3", "--traceback"], "sweep", True),
        (["install-ui", "--diff", "host"], "install-ui", False),
    ],
)
def test_the_command_is_parsed_by_its_own_options(argv, command, traceback):
    args = parse_arguments(argv)
    assert (args.command, getattr(args, "traceback", False)) == (command, traceback)
    assert args.run.__module__ == f"ascendra_tools.cli.commands.{command.replace('-', '_')}"


def test_the_help_lists_every_command_and_an_unknown_one_is_named(tool):
    listed = tool("--help", env={"COLUMNS": "200"}).stdout
    for name, line in COMMANDS.items():
        assert re.search(rf"^    {re.escape(name)}\s+{re.escape(line)}$", listed, re.M), name
    done = tool("gamble", "--json")
    names = ", ".join(repr(name) for name in COMMANDS)
    want = f"ascendra: error: argument COMMAND: invalid choice: 'gamble' (choose from {names})\n"
    assert (done.returncode, done.stdout, done.stderr) == (2, "", want)


def _command_parser(name):
    (commands,) = [action for action in build_parser(name)._actions if isinstance(action, argparse._SubParsersAction)]
    return commands.choices[name]


def test_every_option_of_every_command_has_help(tool):
    for name, command in {"": build_parser(), **{name: _command_parser(name) for name in COMMANDS}}.items():
        for action in command._actions:
            if isinstance(action, argparse._SubParsersAction):
                continue
            assert action.help and action.help != argparse.SUPPRESS, (name, action.option_strings or action.dest)
        done = tool(*([name] if name else []), "--help")
        assert done.returncode == 0 and done.stdout.startswith("usage: ascendra")
        assert "exit codes: 0 done" in done.stdout


@pytest.mark.parametrize(
    "given, option",
    [("RED", "Ascendra on Red"), ("ascendra on 1-18", "Ascendra on 1-18"), ("High", "Ascendra on 19-36")],
)
def test_option_texts_are_matched_without_regard_to_case(tool, tmp_path, given, option):
    answer, _ = tool.json("play", "--option", given, "--seed", 1, "--out", tmp_path)
    assert answer["option"] == option


@pytest.mark.parametrize("as_json", [False, True])
def test_odds_show_the_estimate_before_the_exact_walk_starts(tool, capsys, monkeypatch, as_json):
    from ascendra_tools.cli.commands import odds

    walk, before = odds.exact_figures, []

    def watched(*args, **kwargs):
        before.append(capsys.readouterr().out)  # what was out when the walk began
        return walk(*args, **kwargs)

    monkeypatch.setattr(odds, "exact_figures", watched)
    done = tool("odds", "--seed", 1, *(["--json"] if as_json else []))
    assert done.returncode == 0, done.stderr
    (shown,) = before
    if as_json:  # one object, once everything is known
        assert shown == "" and json.loads(done.stdout)["exact"]["percentage"] > 0
    else:
        assert shown.splitlines()[-1].startswith("Estimated chance of reaching the goal: ")
        assert "Exact probability" not in shown and "Exact probability" in done.stdout


def test_long_options_are_not_abbreviated(tool):
    done = tool("odds", "--base", "1")
    assert done.returncode == 2 and "unrecognized arguments: --base" in done.stderr


@pytest.mark.skipif(sys.platform == "win32", reason="resource limits")
@pytest.mark.parametrize(
    "base_unit, goal, exact_line",
    [
        # Walked on Fractions, these amounts once held 3.8 GB; the engine holds a few MB.
        (1, 5, "Exact probability on the simulated wheel (18 winning numbers of 37): "),
        (1, 100, "Exact probability on the simulated wheel (18 winning numbers of 37): 0.0000%"),
        # Float sums off the cents: many run starts per unit, but the tail
        # below 1e-300 is never walked, so this fits (it was once refused).
        (0.01, 0.05, "Exact probability on the simulated wheel (18 winning numbers of 37): 30.7166%"),
    ],
)
def test_a_large_input_finishes_under_a_memory_cap_with_the_estimate(base_unit, goal, exact_line):
    balance = 100000 if base_unit < 1 else 20000
    done = run(
        "odds",
        "--base-unit",
        base_unit,
        "--initial-balance",
        balance,
        "--max-loss",
        balance,
        "--goal",
        goal,
        "--seed",
        1,
        preexec_fn=cap_address_space,
    )
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert any(line.startswith("Estimated chance of reaching the goal: ") for line in lines)
    assert any(line.startswith(exact_line) for line in lines)
    assert "MemoryError" not in done.stderr


BILLION = 10**9


@pytest.mark.skipif(sys.platform == "win32", reason="resource limits")
@pytest.mark.parametrize(
    "argv",
    [
        ["odds", "--stop", BILLION],
        ["odds", "--stop", BILLION, "--live", "--check", 20, "--quit-at-goal"],
        ["optimal", "--stop", BILLION, "--candidates", "1,5"],
        ["sweep", "--stops", f"3,{BILLION}", "--base-units", 5],
        ["compare", "--stop", BILLION, "--quit-at-goal"],
        ["season", "--stop", BILLION, "--sessions", 2, "--check", 1],
        ["report", "--stop", BILLION, "--base-units", 5, "--stops", 3, "--sessions", 2, "--check", 0, "--out", "r"],
    ],
)
def test_a_stop_count_in_the_billions_keeps_the_memory_flat(tmp_path, argv):
    # Every doubled stake of such a run was once built: 24 GB for `odds`, and
    # an OverflowError from 2**stop in the sweep.
    done = run(*argv, "--json", cwd=tmp_path, timeout=120, preexec_fn=cap_address_space)
    assert done.returncode == 0, done.stderr
    answer = json.loads(done.stdout)
    if argv[0] == "sweep":
        assert [cell["exact"] for cell in answer["cells"]] == [True, False]  # the long run is estimated
    if argv[0] == "odds":
        assert "leaves the range the engine computes exactly" in answer["exact_not_computed"]


@pytest.mark.parametrize(
    "args, reason",
    [
        (["--base-unit", 1, "--goal", 10], "3 wins in a row from $1.00 make at most $7.00 < goal $10.00"),
        (["--base-unit", 2, "--goal", 40, "--stop", 4], "4 wins in a row from $2.00 make at most $30.00 < goal $40.00"),
        (["--base-unit", 5, "--goal", 10, "--stop", 1], "1 win in a row from $5.00 makes at most $5.00 < goal $10.00"),
        (
            ["--base-unit", 20, "--max-loss", 10],
            "the first stake $20.00 is more than the loss limit $10.00: no bet is "
            "placed, so the profit stays 0 < goal $10.00",
        ),
    ],
)
def test_odds_say_why_the_goal_cannot_be_reached(tool, args, reason):
    done = tool("odds", *args, "--seed", 2)
    assert done.returncode == 0, done.stderr
    assert f"  0% by arithmetic: {reason}" in done.stdout.splitlines()
    answer, _ = tool.json("odds", *args, "--seed", 2)
    assert answer["unreachable"] == reason
    assert answer["percentage"] == 0 and answer["exact"]["percentage"] == 0


@pytest.mark.parametrize(
    "argv, says",
    [
        (["season", "--sessions", 1, "--check", 0], "Season of 1 session (unlimited bankroll):"),
        (["season", "--sessions", 2, "--check", 0, "--hours", 1, "--spin-seconds", 30], "time budget 1 hour at 30 s"),
    ],
)
def test_counts_agree_with_their_nouns(tool, argv, says):
    done = tool(*argv)
    assert done.returncode == 0, done.stderr
    assert says in done.stdout
    assert not re.search(r"\b1 (sessions|wins|hours|cells|bets)\b", done.stdout)


def test_the_sweeps_reasons_name_the_currency_and_agree_with_their_counts(tool, tmp_path):
    argv = ["--base-units", 5, "--stops", "1,2", "--max-stake", 6, "--currency", "€", "--csv", tmp_path / "s.csv"]
    done = tool("sweep", *argv)
    assert done.returncode == 0, done.stderr
    with open(tmp_path / "s.csv", newline="") as stream:
        reasons = [row["reason"] for row in csv.DictReader(stream)]
    assert reasons == [
        "the goal €10.00 is above what 1 win in a row brings, €5.00",
        "the stake €10.00 after 1 win is above the table limit €6.00",
    ]


@pytest.mark.parametrize(
    "argv, stdout, stderr",
    [
        (["odds"], True, False),
        (["odds", "--progress", "never"], False, False),
        (["odds", "--json"], False, False),
        (["odds", "--json", "--progress", "always"], False, True),  # beside the progress lines
        (["optimal", "--progress", "never"], False, False),
        (["optimal", "--json"], False, False),
        (["report", "--json", *REPORT, "--progress", "never"], False, False),
    ],
)
def test_the_modules_please_wait_line_is_held_back_where_no_progress_is_shown(tool, tmp_path, argv, stdout, stderr):
    argv = [*argv, "--out", tmp_path / "out"] if argv[0] == "report" else argv
    done = tool(*argv)
    assert done.returncode == 0, done.stderr
    assert ("Please wait while calculating" in done.stdout) == stdout
    assert ("Please wait while calculating" in done.stderr) == stderr


def test_no_candidate_is_best_when_every_one_has_no_chance(tool):
    # A goal out of reach for every candidate: every exact figure is 0 (the
    # smallest base unit's walk alone once gave a bound, marked best), and no
    # candidate ranks first by P(goal).
    args = ["optimal", "--initial-balance", 200, "--goal", 200, "--max-loss", 200, "--seed", 1]
    answer, _ = tool.json(*args)
    assert [(row["exact"], row["bounds"]) for row in answer["candidates"]] == [(0.0, {})] * 6
    assert answer["placeholder"] == "none_can_reach" and answer["ranking"]["by_percentage"] is None
    done = tool(*args)
    rows = [row for row in done.stdout.splitlines() if row.lstrip().startswith("$")]
    assert "◀ best" not in done.stdout and [row.split()[3] for row in rows] == ["0.00%"] * 6  # the exact column
    assert "◀ returned, a placeholder" in rows[0]
    assert "by P(reaching the goal) none, every candidate's is 0%; by P(ending in profit) $0.10" in done.stdout


def test_odds_name_no_reason_when_the_goal_can_be_reached(tool):
    answer, _ = tool.json("odds", "--base-unit", 1, "--goal", 7, "--seed", 2)
    assert answer["unreachable"] is None and answer["exact"]["percentage"] > 0


@pytest.mark.parametrize(
    "args, note",
    [
        (["--goal", 0], "no candidate was tried: the search tries only base units at most the goal ($0.00)"),
        (
            ["--goal", 1000, "--initial-balance", 2000, "--max-loss", 1000],
            "no tried candidate can reach the goal $1,000.00",
        ),
    ],
)
def test_optimal_says_what_the_search_returned_and_why(tool, args, note):
    done = tool("optimal", *args, "--seed", 3)
    assert done.returncode == 0, done.stderr
    (line,) = [line for line in done.stdout.splitlines() if line.startswith("Note: ")]
    assert line.startswith(f"Note: {note}") and "placeholder, not a choice" in line
    assert ("The host page fixes the profit goal at 0" in line) == (args[1] == 0)
    assert "Optimal base unit: $0.10 (0.00% of 10000 simulated sessions)" in done.stdout
    rows = [row for row in done.stdout.splitlines() if row.lstrip().startswith("$")]
    assert len(rows) == 6 and all(
        "not tried: above the goal" in row or "0% by arithmetic: 3 wins in a row" in row for row in rows
    )


def test_a_base_unit_with_more_places_is_staked_rounded_in_odds_and_play(tool, tmp_path):
    note = "(the base unit $0.125 is staked as $0.12 (rounded to cents))"
    odds = tool("odds", "--base-unit", 0.125, "--initial-balance", 20.5, "--goal", 0.3, "--max-loss", 5.3, "--seed", 1)
    assert odds.returncode == 0 and f"  {note}" in odds.stdout.splitlines()
    play = tool("play", "--base-unit", 0.125, "--seed", 1, "--out", tmp_path)
    assert play.returncode == 0, play.stderr
    assert f"  {note}" in play.stdout.splitlines()
    assert json.loads(tool("play", "--base-unit", 0.125, "--seed", 1, "--out", tmp_path, "--json").stdout)["stakes"]


@pytest.mark.skipif(sys.platform == "win32", reason="sends SIGINT")
def test_ctrl_c_ends_a_long_run_with_exit_code_130():
    import signal

    # Ten thousand sessions of this size take most of a minute.
    child = subprocess.Popen(
        [console_script(), "odds", "--stop", "12", "--initial-balance", "100000", "--max-loss", "100000"],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        env=tool_env(),
    )
    try:
        assert child.stdout.readline().startswith("Amounts: ")
        assert child.stdout.readline() == "Please wait while calculating the probability ...\n"
        child.send_signal(signal.SIGINT)
        _, errors = child.communicate(timeout=60)
    finally:
        child.kill()
    assert child.returncode == 130
    assert errors == "ascendra: interrupted\n"
