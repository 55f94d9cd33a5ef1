"""The tool's analyses: odds' whole distribution and live-table odds, sweep
and replay (compare: tests/test_compare.py), run as a user runs them (in the test process) and checked
against the exact engine, against sessions the module plays, and against
hand counts."""

import contextlib
import csv
import errno
import json
import math
import os
import random
import re
import sys
import threading
import types
from fractions import Fraction

import pytest
import Quotalis
from cli_run import console_script, run, tool_env
from exact_odds import session_law, session_odds
from peak_memory import peak_memory_kib
from system_oracle import Session as OracleSession
from system_oracle import Table as OracleTable
from test_engine_accuracy import la_partage_chain
from test_engine_baselines import by_balance, figures, quit_rule, solve_chain

from ascendra_tools.cli import render
from ascendra_tools.cli.commands.sweep import LIVE_SESSIONS, live_estimate, simulated_estimate
from ascendra_tools.exact import OUTCOME_WORDS, Wheel, distribution, live_odds, sweep_cells
from ascendra_tools.exact.baselines import Table
from ascendra_tools.exact.statistics import binomial_p_value, within
from ascendra_tools.host import followed
from ascendra_tools.host import session as host_session

EXACT_KEYS = {
    "percentage",
    "p_profit",
    "p_stop_reached",
    "p_loss_floor",
    "expected_profit",
    "sd_profit",
    "expected_bets",
    "expected_wagered",
    "quantiles",
}
PICTURE_SHAPE = (500, 800, 4)  # 8 x 5 inches at 100 dpi, RGBA


def amount_args(base_unit, initial_balance, goal, max_loss):
    return ["--base-unit", base_unit, "--initial-balance", initial_balance, "--goal", goal, "--max-loss", max_loss]


def picture_shape(path):
    from matplotlib import image

    return image.imread(path).shape


def read_rows(path):
    with open(path, newline="", encoding="utf-8") as stream:
        return list(csv.DictReader(stream))


# -- odds ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "amounts, stop", [((5, 100, 10, 50), 3), ((0.37, 100.0, 2.5, 15.25), 4), ((2, 300, 20, 300), 8)]
)
def test_odds_show_the_whole_distribution(tool, amounts, stop):
    answer, _ = tool.json("odds", *amount_args(*amounts), "--stop", stop, "--seed", 4)
    exact = answer["exact"]
    assert EXACT_KEYS <= set(exact)
    # The oracle's whole law, walked with Fractions on the simulator's own arithmetic.
    law = session_law(*amounts, stop)
    _, initial, goal, _ = amounts
    mean, variance = law.moments(initial)
    want = {
        "percentage": 100 * law.probability(lambda balance, wins: balance >= initial + goal),
        "p_profit": law.probability(lambda balance, wins: balance > initial),
        "p_stop_reached": law.probability(lambda balance, wins: wins >= stop),
        "p_loss_floor": law.probability(lambda balance, wins: wins < stop),  # each case places a bet
        "expected_profit": mean,
        "expected_bets": law.expected_bets,
        "expected_wagered": law.expected_wagered,
    }
    assert {key: exact[key] for key in want} == {
        key: pytest.approx(float(value), rel=1e-9) for key, value in want.items()
    }
    assert exact["sd_profit"] ** 2 == pytest.approx(float(variance), rel=2e-9)
    assert exact["quantiles"] == {str(q): law.quantile(Fraction(q, 100)) for q in (5, 50, 95)}


@pytest.mark.parametrize(
    "amounts, verdict",
    [
        ((5, 100, 10, 50), "= -1/37: holds exactly"),  # whole amounts: every win pays exactly its stake
        ((1, 300, 20, 300), "= -1/37: holds"),  # too big for rationals, still the identity
        ((0.125, 20.456, 0.5, 3.0), "rounding the balance to cents after a win intervenes"),
    ],
)
def test_the_house_edge_self_check(tool, amounts, verdict):
    done = tool("odds", *amount_args(*amounts), "--stop", 4, "--seed", 1)
    assert done.returncode == 0, done.stderr
    (line,) = [line for line in done.stdout.splitlines() if "house edge paid" in line]
    assert line.endswith(verdict) if verdict.startswith("=") else verdict in line


def test_odds_picture_and_csv_hold_the_distribution_and_the_modules_own_sessions(tool, tmp_path):
    answer, _ = tool.json("odds", "--seed", 9, "--out", tmp_path, "--csv", tmp_path / "odds.csv")
    assert picture_shape(tmp_path / "odds-distribution.png") == PICTURE_SHAPE
    rows = read_rows(tmp_path / "odds.csv")
    d = distribution(5, 100, 10, 50, 3)
    assert [float(row["final_balance"]) for row in rows] == list(d.balances)
    assert sum(float(row["exact_probability"]) for row in rows) == pytest.approx(1, abs=1e-12)
    assert sum(int(row["simulated_sessions"]) for row in rows) == 10000
    # The sessions drawn are the percentage's own: the ones at or above the goal are its successes.
    assert (
        sum(int(row["simulated_sessions"]) for row in rows if float(row["final_balance"]) >= 110) == answer["successes"]
    )

    other = tmp_path / "elsewhere" / "odds.png"
    other.parent.mkdir()
    done = tool("odds", "--seed", 9, "--png", other)
    assert done.returncode == 0, done.stderr
    assert picture_shape(other) == PICTURE_SHAPE and f"Picture: {other}" in done.stdout


@pytest.mark.parametrize(
    "extra, wheel, max_stake",
    [
        ([], Wheel(), 500),
        (["--wheel", "double", "--max-stake", 8], Wheel(zeros=2), 8),
        (["--la-partage", "--max-stake", 4], Wheel(la_partage=True), 4),
    ],
)
def test_odds_live_give_the_outcome_words(tool, extra, wheel, max_stake):
    amounts, stop = (1, 100, 5, 20), 5
    answer, _ = tool.json("odds", *amount_args(*amounts), "--stop", stop, "--live", *extra, "--seed", 2)
    live = answer["live"]
    assert {"outcomes", "percentage", "expected_profit", "expected_wagered"} <= set(live)
    # The tests' own Fraction solve of the live chain; under la partage a zero
    # can climb, and what climbs past 200 (`escaped`) is far below the tolerance.
    exact, words = la_partage_chain(
        *amounts, stop, max_stake=max_stake, p_win=wheel.p_win, p_zero=wheel.p_zero_back, ceiling=Fraction(200)
    )
    assert exact["escaped"] < Fraction(1, 10**40)
    assert live["outcomes"] == {word: pytest.approx(float(p), rel=1e-9) for word, p in words.items()}
    percentage = 100 * exact["p_success"]
    assert live["percentage"] == pytest.approx(float(percentage), rel=1e-9)
    assert live["expected_profit"] == pytest.approx(float(exact["mean"]), rel=1e-9)
    assert live["expected_wagered"] == pytest.approx(float(exact["wagered"]), rel=1e-9)
    simulated = 100 * session_odds(*amounts, stop).success
    assert live["difference"] == pytest.approx(float(percentage - simulated), rel=1e-9, abs=1e-12)


def test_odds_live_check_plays_the_virtual_table(tool):
    answer, _ = tool.json("odds", "--live", "--check", 400, "--max-stake", 10, "--seed", 5)
    check = answer["live"]["check"]
    assert check["sessions"] == 400 and check["within"] is True
    assert sum(check["observed"].values()) == pytest.approx(1)
    assert check["observed"]["Table Limit"] > 0  # after two wins the stake of $20 is above $10


LIVE_RULES_ONLY = "--wheel and --la-partage are live-table rules: give --live"


@pytest.mark.parametrize(
    "argv, reason",
    [
        (["odds", "--wheel", "double"], LIVE_RULES_ONLY),
        (["odds", "--la-partage"], LIVE_RULES_ONLY),
        (["odds", "--check", 5], "--check plays live sessions: give --live"),
        (["odds", "--live", "--max-stake", 0], "the table's largest stake must be more than 0, not 0"),
        (["sweep", "--stops", "5:2"], "argument --stops: an empty range: '5:2'"),
        (["sweep", "--base-units", "1,x"], "argument --base-units/--base-unit-range: not a number: 'x'"),
        (["sweep", "--la-partage"], LIVE_RULES_ONLY),
        (["compare", "--wheel", "triple"], "argument --wheel: invalid choice: 'triple'"),
    ],
)
def test_analysis_usage_errors(tool, argv, reason):
    done = tool(*argv)
    assert (done.returncode, done.stdout) == (2, "")
    (line,) = done.stderr.splitlines()
    assert line.startswith(f"ascendra: error: {reason}"), line


# -- played sessions within 4 standard errors of the exact figures ---------------------


@pytest.fixture
def modules(Ascendra):
    return host_session.load_modules()


@pytest.mark.parametrize(
    "amounts, stop, max_stake, la_partage, zeros",
    [
        ((1, 100, 5, 20), 4, 4, False, 2),  # double zero; the table limit cuts the fourth win's stake
        ((1, 60, 3, 10), 3, 100, True, 1),  # a zero returns half the stake
        ((0.5, 50, 2, 7.5), 5, 4, True, 2),  # half back on 0, not on 00
        ((0.37, 40.0, 1.5, 9.25), 4, 500, False, 1),
    ],
)
def test_live_sessions_on_the_virtual_table_fall_within_four_standard_errors(
    modules, amounts, stop, max_stake, la_partage, zeros
):
    n = 3000
    table = followed.LiveTable(max_stake=max_stake, la_partage=la_partage, zeros=zeros)
    played = followed.live_sessions(modules, table, amounts, stop, n, seed=20261224)
    odds = live_odds(*amounts, stop, max_stake=max_stake, wheel=Wheel(zeros=zeros, la_partage=la_partage))
    for word in OUTCOME_WORDS:
        p = odds.outcomes[word]
        share = sum(s.outcome == word for s in played) / n
        if p is None:  # only a bound, far below what these sessions can see
            assert share == 0 and odds.bounds[word] < 1e-9, (word, share, odds.bounds)
            continue
        assert within(share, p, math.sqrt(p * (1 - p) / n)), (word, share, p)
    mean = sum(s.final_balance - amounts[1] for s in played) / n
    assert within(mean, odds.expected_profit, odds.sd_profit / math.sqrt(n))
    success = sum(s.reached for s in played) / n
    p = odds.percentage / 100
    assert within(success, p, math.sqrt(p * (1 - p) / n))


@pytest.mark.parametrize(
    "amounts, stop", [((1, 100, 10, 50), 4), ((0.37, 100.0, 2.5, 15.25), 3), ((0.125, 20.456, 0.5, 3.0), 5)]
)
def test_the_sweeps_estimates_fall_within_four_standard_errors(modules, amounts, stop):
    base_unit, initial_balance, goal, max_loss = amounts
    args = types.SimpleNamespace(initial_balance=initial_balance, goal=goal, max_loss=max_loss, seed=77)
    with host_session.data_folder(None) as form:
        # A budget too small for any walk: every cell is estimated by the module's own sessions.
        (cell,) = sweep_cells(
            [base_unit],
            [stop],
            initial_balance,
            goal,
            max_loss,
            byte_budget=1,
            estimate=simulated_estimate(modules, form, args),
        )
    assert not cell.exact
    d = distribution(*amounts, stop)
    n = 10000
    for estimate, p in ((cell.percentage / 100, d.p_success), (cell.p_profit, d.p_profit)):
        assert within(estimate, p, math.sqrt(p * (1 - p) / n)), (estimate, p)
    assert within(cell.expected_profit, d.expected_profit, d.sd_profit / math.sqrt(n))


@pytest.mark.parametrize(
    "amounts, stop, max_stake, zeros, la_partage",
    [
        ((1, 100, 10, 50), 4, 500, 1, False),
        ((2, 100, 10, 40), 5, 20, 1, True),  # the table limit ends some runs, a zero gives half back
        ((0.5, 50.0, 2.5, 20.0), 3, 500, 2, False),
    ],
)
def test_the_live_sweeps_estimates_fall_within_four_standard_errors(
    modules, amounts, stop, max_stake, zeros, la_partage
):
    base_unit, initial_balance, goal, max_loss = amounts
    args = types.SimpleNamespace(
        initial_balance=initial_balance,
        goal=goal,
        max_loss=max_loss,
        seed=78,
        max_stake=max_stake,
        la_partage=la_partage,
        wheel=Wheel(zeros=zeros),
        currency="$",
    )
    wheel = Wheel(zeros=zeros, la_partage=la_partage)
    # A budget too small for any walk: the cell is estimated by live sessions on the virtual table.
    (cell,) = sweep_cells(
        [base_unit],
        [stop],
        initial_balance,
        goal,
        max_loss,
        max_stake=max_stake,
        live=True,
        wheel=wheel,
        byte_budget=1,
        estimate=live_estimate(modules, args),
    )
    assert not cell.exact
    odds = live_odds(*amounts, stop, max_stake=max_stake, wheel=wheel)
    n = LIVE_SESSIONS
    p = odds.percentage / 100
    assert within(cell.percentage / 100, p, math.sqrt(p * (1 - p) / n)), (cell.percentage, p)
    p = odds.p_profit
    assert within(cell.p_profit, p, math.sqrt(p * (1 - p) / n)), (cell.p_profit, p)
    assert within(cell.expected_profit, odds.expected_profit, odds.sd_profit / math.sqrt(n))


def test_the_simulators_followed_sessions_agree_with_the_module(modules):
    Quotalis.seed(3)
    with (
        followed.followed_simulator(modules, 0.37, 100.0, 2.5) as follower,
        host_session.rebound(modules["Ascendra"], stop=4),
    ):
        answers = [modules["Ascendra"].Ascendra_Simulator(0.37, 100.0, 2.5, 15.25) for _ in range(500)]
    assert follower.finals.answers == answers
    assert all(balance >= 100.0 - 15.25 for balance in follower.finals.balances)


# -- sweep --------------------------------------------------------------------------


def test_sweep_cells_marks_and_pictures(tool, tmp_path):
    answer, _ = tool.json(
        "sweep",
        "--base-unit-range",
        "1:3:1",
        "--stops",
        "2:4",
        "--max-stake",
        4,
        "--goal",
        5,
        "--out",
        tmp_path,
        "--csv",
        tmp_path / "sweep.csv",
    )
    cells = {(c["base_unit"], c["stop"]): c for c in answer["cells"]}
    assert set(cells) == {(b, k) for b in (1, 2, 3) for k in (2, 3, 4)}
    for cell in answer["cells"]:
        assert {"base_unit", "stop", "percentage", "p_profit", "expected_profit", "playable"} <= set(cell)
    # It plays, but cannot reach the goal: no P(goal), yet a cell like any other for P(profit).
    assert cells[(1, 2)]["playable"] is True and cells[(1, 2)]["reaches_goal"] is False
    assert cells[(1, 2)]["reason"] == "the goal $5.00 is above what 2 wins in a row bring, $3.00"
    assert cells[(2, 4)]["playable"] is False
    assert cells[(2, 4)]["reason"].startswith("the stake $8.00 after 2 wins is above the table limit $4.00")
    assert cells[(1, 3)]["playable"] is True and cells[(1, 3)]["exact"] is True
    d = distribution(1, 100, 5, 50, 3)
    assert cells[(1, 3)]["percentage"] == pytest.approx(d.percentage, abs=1e-12)
    for objective, best in answer["best"].items():
        playable = [
            c[objective] for c in answer["cells"] if c["playable"] and (objective != "percentage" or c["reaches_goal"])
        ]
        chosen = cells[(best["base_unit"], best["stop"])]
        assert chosen["playable"] and chosen[objective] == pytest.approx(max(playable), rel=1e-9)
    # P(profit) from $1 and from $2 at stop 3 is the same figure: a tie, not a winner by float noise.
    tied, _ = tool.json("sweep", "--base-units", "1,2", "--stops", 3, "--max-stake", 8, "--goal", 5)
    assert tied["best"]["p_profit"] == {"base_unit": 1, "stop": 3, "ties": 1}
    for name in ("percentage", "p-profit", "expected-profit"):
        assert picture_shape(tmp_path / f"sweep-{name}.png") == PICTURE_SHAPE
    rows = read_rows(tmp_path / "sweep.csv")
    assert len(rows) == 9 and {row["playable"] for row in rows} == {"True", "False"}

    done = tool("sweep", "--base-units", "1,2,3", "--stops", "2,3,4", "--max-stake", 4, "--goal", 5)
    assert done.returncode == 0, done.stderr
    assert done.stdout.count("*") >= 3 and "L: cannot play" in done.stdout


# -- optimal's other objectives -------------------------------------------------------


def test_optimal_ranks_its_candidates_by_the_other_objectives(tool):
    answer, _ = tool.json("optimal", "--seed", 3)
    ranking = answer["ranking"]
    figures = {b: distribution(b, 100, 10, 50, 3) for b in (0.1, 0.5, 1, 2, 5, 10)}
    # The smallest chip loses least; P(profit) ties from $0.10 to $5.00, which a float walk tells apart only in
    # its last bits.
    assert ranking["by_expected_loss"] == 0.1 == max(figures, key=lambda b: figures[b].expected_profit)
    assert ranking["tied_p_profit"] == [0.1, 0.5, 1, 2, 5] and ranking["by_p_profit"] == 0.1
    assert ranking["p_profit"]["10"] == pytest.approx(figures[10].p_profit)
    assert answer["best"] == 5 and ranking["module_pick_differs"] == ["expected_loss"]
    done = tool("optimal", "--seed", 3)
    assert "The search's pick $5.00 is not the best by the expected loss" in done.stdout

    # $1 cannot reach the goal ($7 at most), and loses less: the picks differ; alone, $2 is every objective's.
    answer, _ = tool.json("optimal", "--seed", 3, "--candidates", "1,2", "--goal", 12)
    assert answer["best"] == 2 and answer["ranking"]["by_expected_loss"] == 1
    done = tool("optimal", "--seed", 3, "--candidates", "2", "--goal", 12)
    assert "The search's pick $2.00 is also the best by P(profit) and by expected loss." in done.stdout


COMPARE_FIGURES = ("p_goal", "p_profit", "expected_profit", "sd_profit", "expected_bets", "expected_wagered")


# -- quitting at the goal in odds and sweep -------------------------------------------

QUITTING = "a way of playing the module's own sessions do not follow"


def quit_oracle(b, initial, g, m, stop, table):
    """The Fraction solve of the player quitting at the goal, as the baselines' tests write it."""
    finals, bets, wagered = solve_chain((initial, 0), quit_rule(b, initial + g, initial - m, stop, table))
    want = figures(by_balance(finals), bets, wagered, g, profit=lambda x: x - initial)
    return {**want, "sd_profit": math.sqrt(want["variance_profit"])}


@pytest.mark.parametrize(
    "extra, table",
    [
        ([], Table()),
        # The limit 4 ends a run at its third win and cuts the $2 cells short.
        (["--live", "--max-stake", 4, "--check", 0], Table(Fraction(18, 37), Fraction(0), Fraction(4))),
        (["--live", "--max-stake", 20, "--wheel", "double", "--check", 0], Table(Fraction(18, 38), max_stake=20)),
    ],
)
def test_odds_and_sweep_quitting_at_goal_are_the_fraction_solve(tool, extra, table):
    live = bool(extra)
    answer, _ = tool.json("odds", *amount_args(1, 20, 5, 15), "--stop", 4, "--quit-at-goal", *extra)
    q = answer["quit_at_goal"]
    assert (q["rules"], q["not_computed"], q["bounds"]) == ("live" if live else "simulator", None, {})
    want = quit_oracle(1, 20, 5, 15, 4, table)
    for key in COMPARE_FIGURES:
        assert q[key] == pytest.approx(float(want[key]), rel=1e-12, abs=0), key
    sweep = [arg for arg in extra if arg not in ("--check", 0)]
    answer, _ = tool.json(
        "sweep", "--base-units", "1,2", "--stops", "3,4", *amount_args(1, 20, 5, 15)[2:], "--quit-at-goal", *sweep
    )
    assert answer["quit_at_goal"] is True and len(answer["cells"]) == 4
    for cell in answer["cells"]:
        want = quit_oracle(cell["base_unit"], 20, 5, 15, cell["stop"], table)
        assert cell["exact"] is True and cell["bounds"] == {}
        assert cell["percentage"] == pytest.approx(100 * float(want["p_goal"]), rel=1e-12, abs=0)
        assert cell["p_profit"] == pytest.approx(float(want["p_profit"]), rel=1e-12, abs=0)
        assert cell["expected_profit"] == pytest.approx(float(want["expected_profit"]), rel=1e-12, abs=0)


@pytest.mark.parametrize(
    "extra, table, live",
    [
        ([], Table(), False),
        (["--live", "--max-stake", 20, "--wheel", "double", "--check", 0], Table(Fraction(18, 38), max_stake=20), True),
    ],
)
def test_odds_quitting_at_goal_adds_its_section_and_changes_no_other(tool, extra, table, live):
    args = (*amount_args(5, 100, 10, 50), "--stop", 4, "--seed", 1, *extra)
    answer, _ = tool.json("odds", *args, "--quit-at-goal")
    plain, _ = tool.json("odds", *args)
    q = answer.pop("quit_at_goal")
    assert plain.pop("quit_at_goal") is None and answer == plain
    want = quit_oracle(5, 100, 10, 50, 4, table)
    assert q["not_computed"] is None and q["bounds"] == {}
    for key in COMPARE_FIGURES:
        assert q[key] == pytest.approx(float(want[key]), rel=1e-12, abs=0), key
    lines = tool("odds", *args, "--quit-at-goal").stdout.splitlines()
    (at,) = [k for k, text in enumerate(lines) if text.startswith("If you quit as soon as the goal is reached")]
    assert QUITTING in lines[at] and lines[at - 1].startswith("  lowest balance reached")  # after the distribution
    assert ("live-table rules, double zero, table limit $20.00" if live else "the simulator's rules") in lines[at]
    assert f"P(goal) {100 * float(want['p_goal']):.4f}%" in lines[at + 1]
    assert f"expected bets {float(want['expected_bets']):.2f}" in lines[at + 2]


def test_odds_quitting_at_goal_the_issues_case(tool):
    # 12.35% for the module's own sessions, 53.81% for one who quits at the goal.
    text = tool("odds", *amount_args(1, 1000, 250, 750), "--stop", 12, "--quit-at-goal").stdout
    assert "Exact probability on the simulated wheel (18 winning numbers of 37): 12.3493%" in text
    assert "  P(goal) 53.8081%   P(profit) 53.8081%   expected profit -$111.7834" in text


@pytest.mark.parametrize(
    "extra, table",
    [
        # The simulator's own float steps: 5.3 - 0.1 is not 5.2, and a win rounds to cents.
        ([], OracleTable()),
        # Live play books cents: its figures are those of the amounts as typed.
        (["--live", "--max-stake", 500, "--check", 0], OracleTable(live=True, max_stake=500)),
    ],
)
def test_quitting_at_goal_is_priced_by_the_rules_it_names(tool, extra, table):
    amounts = (0.1, 5, 0.5, 2.5)
    answer, _ = tool.json("odds", *amount_args(*amounts), "--stop", 5, "--quit-at-goal", *extra)
    q = answer["quit_at_goal"]
    assert q["rules"] == ("live" if table.live else "simulator") and q["not_computed"] is None
    want = OracleSession("ascendra-quit", amounts, table, stop=5).figures("solve")
    for key in ("p_goal", "p_profit", "expected_profit", "expected_bets", "expected_wagered"):
        assert q[key] == pytest.approx(float(getattr(want, key)), rel=1e-9), key
    assert q["sd_profit"] == pytest.approx(math.sqrt(want.variance_profit), rel=1e-9)
    # 69.75% on the simulator's floats, where whole cents give 70.33%.
    assert round(100 * q["p_goal"], 2) == (70.33 if table.live else 69.75)


def test_sweep_quitting_at_goal_says_so_and_gives_each_cell_its_figures(tool, tmp_path):
    # $0.01 from $1,000 to a goal of $5: thousands of states a cell, past a budget of 5,000 states.
    args = ("--base-units", "0.01,5", "--stops", "2,3", "--initial-balance", 1000, "--goal", 5, "--max-loss", 750)
    answer, _ = tool.json("sweep", *args, "--quit-at-goal", "--state-budget", 5000, "--csv", tmp_path / "sweep.csv")
    assert answer["state_budget"] == 5000
    cells = {(cell["base_unit"], cell["stop"]): cell for cell in answer["cells"]}
    for stop in (2, 3):
        refused, walked = cells[(0.01, stop)], cells[(5, stop)]
        assert refused["exact"] is False and refused["percentage"] is refused["p_profit"] is None
        assert refused["over_budget_states"] > 5000 and "the goal $5.00 is above" in refused["reason"]
        want = quit_oracle(5, 1000, 5, 750, stop, Table())
        assert walked["exact"] is True and walked["bounds"] == {}
        for key, scale in (("percentage", 100), ("p_profit", 1), ("expected_profit", 1)):
            name = "p_goal" if key == "percentage" else key
            assert walked[key] == pytest.approx(scale * float(want[name]), rel=1e-12), key
    # Without a budget every cell is walked.
    unlimited, _ = tool.json("sweep", *args, "--quit-at-goal", "--state-budget", 0)
    assert all(cell["exact"] for cell in unlimited["cells"]) and unlimited["state_budget"] is None
    # Quitting at the goal changes the figures: $5 at stop 3 reaches $5 of goal with one win.
    module, _ = tool.json("sweep", *args)
    assert module["quit_at_goal"] is False
    assert cells[(5, 3)]["percentage"] > next(c for c in module["cells"] if c["base_unit"] == 5)["percentage"]
    rows = read_rows(tmp_path / "sweep.csv")
    assert {row["quit_at_goal"] for row in rows} == {"True"}
    text = tool("sweep", *args, "--quit-at-goal", "--state-budget", 5000).stdout
    titles = [line for line in text.splitlines() if line.endswith(f"{QUITTING}):")]
    assert len(titles) == 3 and "quitting as soon as the goal is reached" in titles[0]
    assert "?: not computed" in text and "~:" not in text and "?G~" not in text
    assert "  ? on 2 cells: not walked: the sweep's exact walks share a budget of 5,000 states" in text


def test_quitting_at_goal_under_la_partage_is_priced(tool):
    # Once "not computed": a zero's half-back can lift a run's start again, which the one walk carries.
    answer, _ = tool.json("odds", "--live", "--la-partage", "--check", 0, "--quit-at-goal")
    q = answer["quit_at_goal"]
    table = OracleTable(live=True, la_partage=True, max_stake=500)
    want = OracleSession("ascendra-quit", (5, 100, 10, 50), table, stop=3).figures("solve")
    assert q["not_computed"] is None
    for key in ("p_goal", "p_profit", "expected_profit", "expected_bets", "expected_wagered"):
        assert q[key] == pytest.approx(float(getattr(want, key)), rel=1e-9), key
    done = tool("odds", "--live", "--la-partage", "--check", 0, "--quit-at-goal")
    (line,) = [line for line in done.stdout.splitlines() if line.startswith("If you quit")]
    assert QUITTING in line and "la partage" in line and "not computed" not in line
    answer, _ = tool.json("sweep", "--live", "--la-partage", "--base-units", "1,2", "--stops", "2,3", "--quit-at-goal")
    for cell in answer["cells"]:
        want = OracleSession("ascendra-quit", (cell["base_unit"], 100, 10, 50), table, stop=cell["stop"])
        exact = want.figures("solve")
        assert cell["exact"] is True
        assert cell["percentage"] == pytest.approx(100 * float(exact.p_goal), rel=1e-9, abs=1e-300)
        assert cell["expected_profit"] == pytest.approx(float(exact.expected_profit), rel=1e-9)
    # Without --live la partage is no rule of the simulator's: a usage error, as without --quit-at-goal.
    for command in ("odds", "sweep"):
        done = tool(command, "--la-partage", "--quit-at-goal")
        assert done.returncode == 2 and "give --live" in done.stderr


# -- replay -------------------------------------------------------------------------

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


# -- figures known only by a bound ------------------------------------------------------

# Stop 1, goal 1: a session ends at its first win, and reaches the goal when
# that is its first bet (18/37). The floor lies 10^6 units down: P(loss floor)
# = (19/37)^10^6, far below what a double holds.
BELOW_A_DOUBLE = amount_args(1, 10**6, 1, 10**6) + ["--stop", 1]
# 10^9 units down, the walk's error over the floor's closed form passes 1e-9
# relative, so even P(goal) comes back as a bound.
BANKROLL = ["--initial-balance", 10**9, "--goal", 1, "--max-loss", 10**9]
PAST_THE_TOLERANCE = ["--base-unit", 1, *BANKROLL, "--stop", 1]
GOAL_PERCENT = 100 * 18 / 37


def test_a_probability_below_a_double_is_null_with_its_bound(tool):
    argv = ["odds", *BELOW_A_DOUBLE, "--live", "--check", 300, "--seed", 3]
    answer, _ = tool.json(*argv)
    exact, live = answer["exact"], answer["live"]
    assert exact["p_loss_floor"] is None and exact["bounds"] == {"p_loss_floor": 1e-300}
    assert exact["percentage"] == pytest.approx(GOAL_PERCENT, rel=1e-9) and exact["house_edge_check"] == "holds"
    assert live["outcomes"]["Lost"] is None and live["bounds"] == {"Lost": 1e-300}
    assert live["check"]["within"] is True  # no session can see it: the bound is all the check needs
    text = tool(*argv).stdout
    assert "P(ended at the loss floor) below 1e-298%" in text and "Lost below 1e-298%" in text


def _candidate(answer, base_unit):
    return next(row for row in answer["candidates"] if row["base_unit"] == base_unit)


@pytest.mark.parametrize(
    "argv, figure, shown",
    [
        (
            ["odds", *PAST_THE_TOLERANCE],
            lambda a: (a["exact"]["percentage"], a["exact"]["bounds"]["percentage"]),
            "Exact probability on the simulated wheel (18 winning numbers of 37): below 48.7% — ",
        ),
        (
            ["odds", *PAST_THE_TOLERANCE, "--live", "--check", 200],
            lambda a: (a["live"]["percentage"], a["live"]["bounds"]["percentage"]),
            "  P(reaching the goal) below 48.7%: the simulator's exact figure is below 48.7%",
        ),
        (
            ["sweep", *BANKROLL, "--base-units", "1,2", "--stops", 1],
            lambda a: (a["cells"][0]["percentage"], a["cells"][0]["bounds"]["percentage"]),
            "      $1.00     <48.7 ",
        ),
        (
            ["optimal", *BANKROLL, "--stop", 1, "--seed", 1],
            lambda a: (_candidate(a, 1)["exact"], _candidate(a, 1)["bounds"]["exact"]),
            "      $1.00    48.87%     47.89–49.85%    <48.7%  ◀ best",
        ),
        (
            ["compare", *PAST_THE_TOLERANCE],
            lambda a: (a["strategies"][0]["p_goal"], 100 * a["strategies"][0]["bounds"]["p_goal"]),
            "  Ascendra (this strategy)   below 48.7% below 48.7%",
        ),
        (
            ["replay", "SPINS", *PAST_THE_TOLERANCE],
            lambda a: (a["simulator"]["exact_probability"], 100 * a["simulator"]["bounds"]["exact_probability"]),
            "exact probability below 48.7% (no p-value against a bound)",
        ),
    ],
    ids=["odds", "live", "sweep", "optimal", "compare", "replay"],
)
def test_a_figure_past_the_tolerance_is_null_with_a_bound_above_it(tool, tmp_path, argv, figure, shown):
    assert distribution(1, 10**9, 1, 10**9, 1).percentage is None, "these amounts no longer need a bound"
    spins = tmp_path / "spins.txt"
    spins.write_text("1\n20\n3\n0\n22\n5\n")
    argv = [spins if arg == "SPINS" else arg for arg in argv] + ["--csv", tmp_path / "out.csv"] * (
        argv[0] in ("replay", "sweep")
    )
    answer, _ = tool.json(*argv)
    value, bound = figure(answer)
    assert value is None and bound >= GOAL_PERCENT
    # The bound (48.6487%) is shown rounded up: 48.6 (or 48) would be below the exact 48.6486%.
    assert shown in tool(*argv).stdout


def test_a_season_of_sessions_10_9_units_deep_is_exact(tool):
    # Each session ends at its first win: K losses before it, profit 1 - K, P = q^K p. The one walk
    # carries the session's law as far as a figure can feel it, so three of them make a season whose
    # total is ahead when the three sessions lose at most two bets in all.
    argv = ["season", *PAST_THE_TOLERANCE, "--sessions", 3, "--bankroll", 2 * 10**9, "--check", 0]
    answer, _ = tool.json(*argv)
    p, q = Fraction(18, 37), Fraction(19, 37)
    assert answer["p_ahead"] == pytest.approx(float(p**3 * (1 + 3 * q + 6 * q**2)), rel=1e-9)
    assert answer["season_not_computed"] is None


def test_odds_check_what_a_bound_leaves_them(tool):
    answer, _ = tool.json("odds", *PAST_THE_TOLERANCE, "--live", "--check", 300, "--seed", 5)
    exact, live = answer["exact"], answer["live"]
    # A probability's bound may pass 1 by the walk's error; the check still plays and judges.
    assert exact["house_edge_check"] == "bounded" and exact["house_edge"] is None
    assert live["outcomes"]["Won"] is None and live["bounds"]["Won"] >= 1 and live["check"]["within"] is True
    assert live["difference"] is None and live["house_edge"] is None
    text = tool("odds", *PAST_THE_TOLERANCE, "--seed", 5).stdout
    assert "house edge paid: not checked: the expected profit is known only within a bound" in text


@pytest.mark.parametrize(
    "successes, trials, p, expected",
    [
        (0, 2, 0.5, 0.5),  # P(0) + P(2)
        (1, 2, 0.5, 1.0),
        (3, 3, 0.5, 0.25),  # P(0) + P(3)
        (0, 4, 0.1, 1.0),  # the most likely count
        (4, 4, 0.1, 0.0001),  # no other count is as unlikely as P(4)
    ],
)
def test_binomial_p_value(successes, trials, p, expected):
    assert binomial_p_value(successes, trials, p) == pytest.approx(expected)


@pytest.mark.parametrize("command", ["odds", "sweep", "compare", "replay"])
def test_help_of_the_analyses(tool, command):
    done = tool(command, "--help")
    assert done.returncode == 0 and "--csv" in done.stdout and "--json" in done.stdout
