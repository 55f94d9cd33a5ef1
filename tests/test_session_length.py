"""One session's length, largest stake and lowest balance (`exact.length`,
`odds`): the laws against a spin-by-spin enumeration on exact fractions,
the bounds when the walk stops early, and what odds shows and writes."""

import csv
import math
from fractions import Fraction

import pytest

from ascendra_tools.exact import length
from ascendra_tools.exact.length import LengthTooLarge, session_length
from ascendra_tools.exact.rules import Stakes, after_bet, after_win, after_zero, plays_on

LA_PARTAGE = Fraction(1, 37)
PICTURE_SHAPE = (500, 800, 4)  # 8 x 5 inches at 100 dpi, RGBA


def amount_args(base_unit, initial_balance, goal, max_loss):
    return ["--base-unit", base_unit, "--initial-balance", initial_balance, "--goal", goal, "--max-loss", max_loss]


def picture_shape(path):
    from matplotlib import image

    return image.imread(path).shape


def read_rows(path):
    with open(path, newline="", encoding="utf-8") as stream:
        return list(csv.DictReader(stream))


def enumerated(base_unit, initial, goal, max_loss, stop, *, live=False, p_win=Fraction(18, 37), zero=0, limit=None):
    """Spin by spin on fractions: the joint law of (bets, largest stake,
    lowest balance after any spin), and the mass still playing when the
    enumeration stops (chains that can come back up never run out)."""
    if live:
        initial, goal, max_loss = round(initial, 2), round(goal, 2), round(max_loss, 2)
    floor = initial - max_loss
    stakes = Stakes(base_unit)
    p_lose = 1 - p_win - zero
    playing = {(initial, 0, 0, initial): Fraction(1)}
    ended: dict[tuple, Fraction] = {}
    spins, dropped = 0, Fraction(0)
    while playing and spins < 400:
        after: dict[tuple, Fraction] = {}
        for (balance, wins, top, low), p in playing.items():
            stake = stakes[wins]
            if not plays_on(balance, wins, stake, floor, stop, limit if live else None):
                key = (spins, top, low)
                ended[key] = ended.get(key, 0) + p
                continue
            placed = after_bet(balance, stake, live=live)
            moves = [(after_win(placed, stake), wins + 1, p_win), (placed, 0, p_lose)]
            if zero:
                moves.append((after_zero(placed, stake), 0, zero))
            for to, to_wins, q in moves:
                key = (to, to_wins, max(top, stake), min(low, to))
                after[key] = after.get(key, 0) + p * q
        # Paths this unlikely cannot show in a float figure; their mass is kept count of.
        playing = {key: p for key, p in after.items() if p > Fraction(1, 10**60)}
        dropped += sum(after.values(), Fraction(0)) - sum(playing.values(), Fraction(0))
        spins += 1
    return ended, dropped + sum(playing.values(), Fraction(0))


def marginal(ended, index):
    law: dict = {}
    for key, p in ended.items():
        law[key[index]] = law.get(key[index], 0) + p
    return dict(sorted(law.items()))


def quantile(law, level):
    running = Fraction(0)
    for value, p in law.items():
        running += p
        if running >= Fraction(level, 100):
            return value
    return None


CASES = {
    # A line of runs (the convolution): whole amounts, a float base unit on the simulator's books.
    "whole": ((5, 100, 10, 50, 3), {}),
    "small whole": ((1, 10, 5, 7, 3), {}),
    "float base": ((0.1, 1.3, 0.5, 0.7, 2), {}),
    "no bet": ((20, 100, 10, 15, 3), {}),
    # Live: the table limit cuts runs short; a double zero; la partage lifts a run's start (the walk).
    "live limit": ((2, 20, 6, 9, 4), dict(live=True, limit=8)),
    "live double zero": ((1, 10, 4, 6, 3), dict(live=True, limit=100, p_win=Fraction(18, 38))),
    "live la partage": ((1, 5, 3, 3, 2), dict(live=True, limit=4, zero=LA_PARTAGE)),
    "live la partage cents": ((0.5, 4.3, 1, 2.2, 3), dict(live=True, limit=10, zero=LA_PARTAGE)),
}


def computed(amounts, rules, **kwargs):
    return session_length(
        *amounts,
        live=rules.get("live", False),
        p_win=rules.get("p_win", Fraction(18, 37)),
        p_zero_back=rules.get("zero", Fraction(0)),
        max_stake=rules.get("limit"),
        **kwargs,
    )


@pytest.mark.parametrize("amounts, rules", CASES.values(), ids=CASES.keys())
def test_laws_match_a_spin_by_spin_enumeration(amounts, rules):
    got = computed(amounts, rules)
    ended, open_mass = enumerated(*amounts, **rules)
    assert open_mass < Fraction(1, 10**40)
    for index, law, spread in (
        (0, got.bets_law, got.bets),
        (1, got.peak_law, got.peak_stake),
        (2, got.lowest_law, got.lowest_balance),
    ):
        exact = marginal(ended, index)
        if got.tail == 0:
            assert [float(x) for x in exact] == [float(x) for x, _ in law]
        else:  # a chain that comes back up: the bets as far as the walk went, the rest still to come
            assert [float(x) for x in exact][: len(law)] == [float(x) for x, _ in law]
            assert got.tail == pytest.approx(float(sum(list(exact.values())[len(law) :])), rel=1e-9)
        for (_, p), q in zip(law, exact.values()):
            assert p == pytest.approx(float(q), rel=1e-12, abs=got.tail if index else 0)
        mean = sum(float(x) * p for x, p in exact.items()) if index else sum(x * p for x, p in exact.items())
        mean = float(mean) if index else float(Fraction(mean))
        assert spread.mean == pytest.approx(mean, rel=1e-9)
        variance = sum(p * (Fraction(x) - Fraction(mean)) ** 2 for x, p in exact.items())
        assert spread.sd == pytest.approx(math.sqrt(variance), rel=1e-9)
        assert {q: spread.quantiles[q] for q in (5, 50, 95)} == {q: quantile(exact, q) for q in (5, 50, 95)}
    bets = marginal(ended, 0)
    for n in (0, 3, max(bets) - 1, max(bets), max(bets) + 7):
        value, bound = got.p_more_than(n)
        exact = float(sum((p for k, p in bets.items() if k > n), Fraction(0)))
        if value is not None:
            assert value == pytest.approx(exact, rel=1e-9, abs=1e-300)
        assert bound >= exact * (1 - 1e-12)


def test_la_partage_needs_the_walk_and_the_others_the_line_of_runs(monkeypatch):
    """The line of runs is taken only where every loss leads to one start
    below: a la partage zero lifts it, so that case must walk."""
    calls = []
    real_cycles, real_walk = length._cycles, length._walk
    monkeypatch.setattr(length, "_cycles", lambda *a: calls.append("cycles") or real_cycles(*a))
    monkeypatch.setattr(length, "_walk", lambda *a: calls.append("walk") or real_walk(*a))
    amounts, rules = CASES["whole"]
    computed(amounts, rules)
    amounts, rules = CASES["live la partage"]
    computed(amounts, rules)
    assert calls == ["cycles", "walk"]


@pytest.mark.parametrize("share", [0.02, 0.5, 0.56, 0.62, 0.75])
def test_a_walk_cut_short_gives_bounds_never_wrong_figures(share):
    """A la partage walk stopped by its budget with a tail too heavy to
    ignore refuses; with a light tail each figure it gives is exact and
    each it cannot give has a bound at or above the exact value."""
    amounts, rules = CASES["live la partage cents"]
    ended, _ = enumerated(*amounts, **rules)
    budget = int(share * computed(amounts, rules).states)
    try:
        got = computed(amounts, rules, work_budget=budget)
    except LengthTooLarge as error:
        assert "more than" in error.args[0] and error.args[1] > budget
        return
    for index, spread in ((0, got.bets), (1, got.peak_stake), (2, got.lowest_balance)):
        exact = marginal(ended, index)
        mean = float(sum(Fraction(x) * p for x, p in exact.items()))
        sd = math.sqrt(sum(p * (Fraction(x) - Fraction(mean)) ** 2 for x, p in exact.items()))
        for name, value, truth in (("mean", spread.mean, mean), ("sd", spread.sd, sd)):
            if value is None:
                assert spread.bounds[name] >= abs(truth)
            else:
                assert value == pytest.approx(truth, rel=1e-9)
        for q in (5, 50, 95):
            if spread.quantiles[q] is not None:
                assert spread.quantiles[q] == quantile(exact, q)


def test_odds_take_the_engines_expected_bets_where_the_walk_gives_a_bound(tool, monkeypatch):
    amounts, rules = CASES["live la partage cents"]
    monkeypatch.setattr(length, "DEFAULT_WORK_BUDGET", int(0.5 * computed(amounts, rules).states))
    answer, _ = tool.json(
        "odds", *amount_args(*amounts[:4]), "--stop", 3, "--live", "--la-partage", "--max-stake", 10,
        "--check", 0, "--spin-seconds", 60,
    )  # fmt: skip
    live = answer["live"]
    assert live["bets"]["mean"] == live["expected_bets"] == live["minutes"]["mean"]
    assert live["bets"]["sd"] is None and live["bets"]["bounds"]["sd"] > 0


def test_a_large_line_of_runs_is_refused_with_the_states_it_needs():
    with pytest.raises(LengthTooLarge) as refused:
        session_length(1, 1000, 100, 500, 6, work_budget=1000)
    message, needed = refused.value.args
    assert needed > 1000 and f"{needed:,}" in message


# -- odds ------------------------------------------------------------------------

FIGURES = ("bets", "minutes", "peak_stake", "lowest_balance")


def test_odds_give_the_length_figures_under_both_rules(tool):
    amounts = (2, 20, 6, 9)
    answer, _ = tool.json(
        "odds", *amount_args(*amounts), "--stop", 4, "--live", "--max-stake", 8, "--check", 0,
        "--max-bets", 6, "--spin-seconds", 30, "--seed", 1,
    )  # fmt: skip
    for where, rules in (("exact", {}), ("live", dict(live=True, limit=8))):
        figures = answer[where]
        assert figures["length_not_computed"] is None
        for name in FIGURES:
            assert set(figures[name]) >= {"mean", "quantiles", "bounds"}
            assert set(figures[name]["quantiles"]) == {"5", "50", "95"}
        law = computed((*amounts, 4), rules)
        assert figures["bets"]["mean"] == law.bets.mean
        assert figures["minutes"]["mean"] == pytest.approx(law.bets.mean / 2, rel=1e-15)
        assert figures["minutes"]["spin_seconds"] == 30
        assert figures["bets"]["max_bets"] == 6
        assert figures["bets"]["p_more_than"] == law.p_more_than(6)[0]
        assert figures["peak_stake"]["quantiles"]["95"] == law.peak_stake.quantiles[95]
        assert figures["lowest_balance"]["mean"] == law.lowest_balance.mean
    # The table limit binds: the live session never stakes above 8, the simulator does.
    assert answer["live"]["peak_stake"]["mean"] <= 8 < answer["exact"]["peak_stake"]["quantiles"]["95"]

    done = tool("odds", *amount_args(*amounts), "--stop", 4, "--max-bets", 6, "--seed", 1)
    assert done.returncode == 0, done.stderr
    assert "P(more than 6 bets)" in done.stdout and "playing time: none at 0 seconds a spin" in done.stdout
    assert "largest stake placed: mean $" in done.stdout and "lowest balance reached: mean $" in done.stdout


@pytest.mark.parametrize("value", ["-1", "many", "2.5"])
def test_max_bets_takes_a_whole_number(tool, value):
    done = tool("odds", "--max-bets", value)
    assert done.returncode == 2 and "--max-bets" in done.stderr


def test_odds_write_the_bet_count_picture_and_the_length_csv(tool, tmp_path):
    answer, _ = tool.json(
        "odds", "--seed", 3, "--live", "--check", 0, "--out", tmp_path, "--csv", tmp_path / "odds.csv",
        "--spin-seconds", 6,
    )  # fmt: skip
    assert picture_shape(tmp_path / "odds-bets.png") == PICTURE_SHAPE
    assert answer["bets_picture"] == str((tmp_path / "odds-bets.png").resolve())
    rows = read_rows(tmp_path / "odds-length.csv")
    assert list(rows[0]) == ["rules", "figure", "value", "minutes", "exact_probability"]
    law = session_length(5, 100, 10, 50, 3)
    for rules in ("simulator", "live"):
        for figure, values in (("bets", law.bets_law), ("peak_stake", law.peak_law)):
            mine = [row for row in rows if row["rules"] == rules and row["figure"] == figure]
            assert [float(row["value"]) for row in mine] == [float(x) for x, _ in values]
            assert sum(float(row["exact_probability"]) for row in mine) == pytest.approx(1, abs=1e-12)
    bets = [row for row in rows if row["figure"] == "bets"]
    assert all(float(row["minutes"]) == int(row["value"]) / 10 for row in bets)

    other = tmp_path / "elsewhere" / "odds.png"
    other.parent.mkdir()
    done = tool("odds", "--seed", 3, "--png", other)
    assert done.returncode == 0, done.stderr
    assert picture_shape(tmp_path / "elsewhere" / "odds-bets.png") == PICTURE_SHAPE
    assert "Bet-count picture:" in done.stdout
