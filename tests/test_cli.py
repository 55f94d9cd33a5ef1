"""The command-line tool's odds and optimal commands and its argument
handling, run in the test process and checked against direct calls."""

import math
import re
from fractions import Fraction

import pytest
import Quotalis
import Rotavia
from analysis_cli import amount_args
from conftest import write_form
from exact_odds import session_odds

from ascendra_tools.cli import REPETITION
from ascendra_tools.exact.statistics import wilson_interval


@pytest.mark.parametrize("amounts, stop, seed", [((5, 100, 10, 50), 3, 11), ((0.25, 100, 1, 50.5), 4, 12)])
def test_odds_agree_with_direct_calls(tool, Ascendra, appdata, amounts, stop, seed):
    answer, _ = tool.json("odds", *amount_args(*amounts), "--stop", stop, "--seed", seed)

    write_form(appdata, stop=stop)
    Quotalis.seed(seed)
    assert answer["percentage"] == Ascendra.Ascendra_Percentage(*amounts, True)
    # The engine's figures against the Fraction walk, which shares none of its code.
    exact = session_odds(*amounts, stop)
    assert Fraction(answer["exact"]["rational"]["percentage"]) == exact.success_percent
    assert Fraction(answer["exact"]["rational"]["expected_profit"]) == exact.expected_profit
    assert answer["exact"]["percentage"] == pytest.approx(float(exact.success_percent), abs=1e-12)
    assert answer["exact"]["expected_bets"] == pytest.approx(float(exact.expected_spins), rel=1e-12)
    assert answer["successes"] == round(answer["percentage"] * REPETITION / 100)


def test_the_bare_odds_command_prints_what_direct_calls_give(tool, Ascendra, appdata):
    done = tool("odds", "--seed", 3)
    assert done.returncode == 0, done.stderr

    write_form(appdata, stop=3)
    Quotalis.seed(3)
    percentage = Ascendra.Ascendra_Percentage(5, 100, 10, 50, True)
    exact = session_odds(5, 100, 10, 50, 3)
    lines = done.stdout.splitlines()
    assert "Please wait while calculating the probability ..." in lines
    assert re.search(rf"Estimated chance of reaching the goal: {percentage:.2f}% of 10000 ", done.stdout)
    assert f"(18 winning numbers of 37): {float(exact.success_percent):.4f}%" in done.stdout
    assert f"Exact expected profit of a session: -${-float(exact.expected_profit):.4f}" in done.stdout


@pytest.mark.parametrize(
    "amounts, stop, probability, profit, bets",
    [
        ((1, 10, 1, 1), 1, "18/37", "-1/37", "1"),  # one bet: a win reaches the goal, a loss ends it
        # a run of two wins (+3) or -1: 3w² - (1 - w²); a second bet only after a first win
        ((1, 10, 3, 1), 2, "324/1369", "-73/1369", "55/37"),
    ],
)
def test_odds_print_the_hand_worked_exact_odds(tool, amounts, stop, probability, profit, bets):
    answer, _ = tool.json("odds", *amount_args(*amounts), "--stop", stop)
    rational = answer["exact"]["rational"]
    assert Fraction(rational["percentage"]) / 100 == Fraction(probability)
    assert (rational["expected_profit"], rational["expected_bets"]) == (profit, bets)
    assert answer["exact"]["percentage"] == pytest.approx(100 * float(Fraction(probability)), abs=1e-12)
    assert (answer["exact"]["house_edge_check"], answer["exact"]["house_edge_gap"]) == ("exact", 0.0)


@pytest.mark.parametrize(
    "amounts, stop, seed",
    [
        ((5, 100, 10, 50), 3, 21),
        ((2, 100, 10, 50), 4, 22),
        ((0.25, 100, 1, 50), 3, 23),  # float stakes, hundreds of states
        ((0.125, 20.5, 0.3, 5.3), 2, 24),  # stake 0.12; float balances
        ((1.5, 40, 3, 12.25), 5, 25),
    ],
)
def test_estimate_lies_within_four_standard_errors_of_the_exact_probability(tool, amounts, stop, seed):
    answer, _ = tool.json("odds", *amount_args(*amounts), "--stop", stop, "--seed", seed)
    p = answer["exact"]["percentage"] / 100
    assert 0.05 < p < 0.95  # a set that tells something
    standard_error = math.sqrt(p * (1 - p) / REPETITION)
    assert abs(answer["percentage"] / 100 - p) <= 4 * standard_error


def test_odds_use_the_users_saved_form_and_leave_it_alone(tool, Ascendra, tmp_path, appdata):
    form = tmp_path / "user" / "Brellinor" / "form_data.txt"
    write_form(form, option="Ascendra on Black", stop="4", theme="dark")
    saved, written = form.read_bytes(), form.stat().st_mtime_ns

    answer, _ = tool.json("odds", "--appdata", tmp_path / "user", "--seed", 5)
    assert answer["stop"] == 4
    assert form.read_bytes() == saved
    assert form.stat().st_mtime_ns == written  # only read: the module emptied a private copy
    # the module itself read 4 from the file: a direct run with 4 gives the same figure
    write_form(appdata, stop=4)
    Quotalis.seed(5)
    assert answer["percentage"] == Ascendra.Ascendra_Percentage(5, 100, 10, 50, True)

    answer, _ = tool.json("odds", "--appdata", tmp_path / "user", "--stop", 2)
    assert answer["stop"] == 2
    assert form.read_bytes() == saved


def test_optimal_agrees_with_direct_calls(tool, Ascendra, appdata):
    candidates = (0.5, 1, 2, 5, 10, 20)  # 20 is above the goal
    answer, progress = tool.json(
        "optimal",
        "--candidates",
        ",".join(map(str, candidates)),
        "--initial-balance",
        100,
        "--goal",
        10,
        "--max-loss",
        50,
        "--stop",
        3,
        "--seed",
        8,
        "--progress",
        "always",
    )

    # With a seed the wheel starts afresh for every candidate: each figure is
    # a direct run from that seed, and the search's answer the first best one.
    expected = []
    for candidate in candidates[:-1]:
        write_form(appdata, stop=3)
        Quotalis.seed(8)
        expected.append(Ascendra.Ascendra_Percentage(candidate, 100, 10, 50, True))
    rows = answer["candidates"]
    assert [row["base_unit"] for row in rows] == list(candidates)
    assert [row["percentage"] for row in rows] == expected + [0.0]
    assert [row["tried"] for row in rows] == [True] * 5 + [False]
    assert [row["exact"] is not None for row in rows] == [True] * 5 + [False]
    best = max(expected)
    assert (answer["best"], answer["percentage"]) == (candidates[expected.index(best)], best)
    assert type(answer["best"]) is int
    assert len(re.findall(r"^\[\d/5\] base unit ", progress, re.M)) == 5

    # The search itself, from a wheel that the host reseeds before every candidate.
    Rotavia.reset(base_units=list(candidates))
    write_form(appdata, stop=3)
    simulator = Ascendra.Ascendra_Simulator
    calls = [0]

    def reseeding(*args):
        if calls[0] % REPETITION == 0:
            Quotalis.seed(8)
        calls[0] += 1
        return simulator(*args)

    Ascendra.Ascendra_Simulator = reseeding
    try:
        assert Ascendra.Ascendra_Optimal_Base_Unit("Demo Casino", "Virtual Table 1", "$", 100, 10, 50) == (
            answer["best"],
            answer["percentage"],
        )
    finally:
        Ascendra.Ascendra_Simulator = simulator


@pytest.mark.parametrize("base_unit", [0.5, 2])
def test_odds_and_optimal_give_the_same_figure_under_the_same_seed(tool, base_unit):
    odds, _ = tool.json("odds", "--base-unit", base_unit, "--seed", 6)
    optimal, _ = tool.json("optimal", "--seed", 6)
    (row,) = [row for row in optimal["candidates"] if row["base_unit"] == base_unit]
    assert row["percentage"] == odds["percentage"]
    assert row["exact"] == pytest.approx(odds["exact"]["percentage"])


def test_optimal_prints_every_candidate_in_a_table(tool):
    done = tool("optimal", "--seed", 2)
    assert done.returncode == 0, done.stderr
    rows = [line for line in done.stdout.splitlines() if re.match(r"\s+\$\d", line)]
    assert [row.split()[0] for row in rows] == ["$0.10", "$0.50", "$1.00", "$2.00", "$5.00", "$10.00"]
    assert sum("◀ best" in row for row in rows) == 1
    assert all(re.search(r"\d+\.\d\d–\d+\.\d\d%", row) for row in rows)  # every candidate's interval
    assert re.search(r"^Optimal base unit: \$\d+\.\d\d \(\d+\.\d\d% of 10000 simulated sessions\)$", done.stdout, re.M)
    assert re.search(r"^  —: not tried by the search .* within noise: ", done.stdout, re.M)  # the legend


@pytest.mark.parametrize(
    "argv",
    [
        ["odds", "--base-unit", "x"],
        ["odds", "--base-unit", "0.004"],  # rounds to 0.00
        ["odds", "--base-unit", "-1"],
        ["odds", "--initial-balance", "0"],
        ["odds", "--max-loss", "-1"],
        ["odds", "--goal", "-0.001"],  # rounds to -0.00 in cents
        ["odds", "--goal", "nan"],
        ["odds", "--goal", "1e15"],  # beyond 2**46
        ["odds", "--initial-balance", "70368744177664"],  # 2**46 itself
        ["odds", "--initial-balance", "70368744177600", "--goal", "100"],  # a target beyond 2**46
        ["sweep", "--base-units", "1,1e308"],
        ["compare", "--max-loss", "1e308"],
        ["odds", "--stop", "0"],
        ["odds", "--stop", "2.5"],
        ["play", "--option", "green"],
        ["play", "--to", "player@ascendra.test\nBcc: someone@ascendra.test"],
        ["play", "--spin-seconds", "90"],
        ["play", "--max-stake", "0"],
        ["optimal", "--candidates", "1,x"],
        ["optimal", "--candidates", "0.001"],
        ["optimal", "--frobnicate"],
        ["gamble"],
        ["install-ui"],
        ["odds", "--appdata", "/no/such/folder"],
        ["odds", "--progress", "sometimes"],
        ["uninstall-ui"],
    ],
)
def test_bad_arguments_give_exit_code_2_and_one_line(tool, argv):
    done = tool(*argv)
    assert done.returncode == 2
    assert done.stdout == ""
    assert len(done.stderr.splitlines()) == 1 and done.stderr.startswith("ascendra: error: ")


@pytest.mark.parametrize(
    "form_text, word",
    [
        ('{"option_menu_ascendra": "Ascendra on Red", "ascendra_stop_wins": "abc"}', "stop-wins count"),
        ("[1, 2]", "not a JSON object"),
        ("{", "form"),
    ],
)
def test_a_bad_saved_form_is_refused_in_one_line(tool, tmp_path, form_text, word):
    form = tmp_path / "Brellinor" / "form_data.txt"
    form.parent.mkdir()
    form.write_text(form_text)
    done = tool("odds", "--appdata", tmp_path)
    assert done.returncode == 2 and len(done.stderr.splitlines()) == 1 and word in done.stderr
    assert form.read_text() == form_text


@pytest.mark.parametrize(
    "successes, bounds",
    [
        # Closed forms at the edges: z²/(n + z²) above 0 successes, n/(n + z²) below n.
        (0, lambda z, n: (0.0, z * z / (n + z * z))),
        (REPETITION, lambda z, n: (n / (n + z * z), 1.0)),
        # Half of the sessions: symmetric about one half.
        (REPETITION // 2, lambda z, n: (0.5 - z / (2 * math.sqrt(n + z * z)), 0.5 + z / (2 * math.sqrt(n + z * z)))),
    ],
)
def test_wilson_interval(successes, bounds):
    z = 1.959963984540054
    assert wilson_interval(successes, REPETITION) == pytest.approx(bounds(z, REPETITION), abs=1e-12)
