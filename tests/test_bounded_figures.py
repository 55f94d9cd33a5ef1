"""Figures known only by a bound: null in the JSON with the bound beside
them, shown rounded the safe way, in every analysis command; a season of
sessions that deep, exact; the live check with a bound."""

from fractions import Fraction

import pytest
from analysis_cli import amount_args

from ascendra_tools.exact import distribution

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
