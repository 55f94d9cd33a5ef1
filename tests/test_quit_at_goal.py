"""Quitting as soon as the goal is reached (`--quit-at-goal`) in odds and
sweep: the figures against the Fraction solve under the rules each names,
the section it adds, the cells past the state budget, and la partage."""

import math
from fractions import Fraction

import pytest
from analysis_cli import amount_args, read_rows
from system_oracle import Session as OracleSession
from system_oracle import Table as OracleTable
from test_engine_baselines import by_balance, figures, quit_rule, solve_chain

from ascendra_tools.exact.baselines import Table

COMPARE_FIGURES = ("p_goal", "p_profit", "expected_profit", "sd_profit", "expected_bets", "expected_wagered")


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
