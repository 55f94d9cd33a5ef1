"""`ascendra odds`: the whole distribution against the Fraction oracle, the
house edge's self-check, its picture and CSV, and the live-table odds with
their check on the virtual table."""

from fractions import Fraction

import pytest
from analysis_cli import PICTURE_SHAPE, amount_args, picture_shape, read_rows
from exact_odds import session_law, session_odds
from test_engine_accuracy import la_partage_chain

from ascendra_tools.exact import Wheel, distribution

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
