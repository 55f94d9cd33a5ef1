"""Every figure of the compiled engine within 1e-9 relative of exact rationals,
or None with a bound at or above the exact value: the closed forms against
the tests' own Fraction walk (tests/exact_odds.py, run by run) on answers
from 1 down to 1e-298, la partage cycles against a Fraction linear solve of
the chain written here, float drift against the same Fraction walk, and the
bounds where a double cannot carry the figure; then, at tolerances as tight
as the rounding itself, every rounding bound the engine claims against the
Fraction walk or an 80-digit decimal oracle."""

import dataclasses
import decimal
import math
from fractions import Fraction

import _ascendra_engine as _engine
import pytest
from exact_odds import session_law

from ascendra_tools.exact import Wheel, distribution, live_odds, sweep_cells

RELATIVE = 1e-9


def assert_relative(got, exact, name, bounds=None):
    """`got` within RELATIVE of `exact`, or None with a bound not below it."""
    exact = Fraction(exact)
    if got is None:
        assert bounds is not None and name in bounds, name
        assert bounds[name] >= float(exact) * (1 - RELATIVE), (name, bounds[name], float(exact))
        return
    if exact == 0:
        assert got == 0, (name, got)
        return
    error = abs(Fraction(got) - exact) / abs(exact)
    assert error <= RELATIVE, (name, got, float(exact), float(error))


@dataclasses.dataclass(frozen=True)
class Exact:
    """One session's figures as Fractions, from the tests' own walk."""

    p_success: Fraction
    p_profit: Fraction
    p_stop: Fraction
    p_floor: Fraction
    outcomes: dict[str, Fraction]
    expected_profit: Fraction
    variance_profit: Fraction
    expected_bets: Fraction
    expected_wagered: Fraction
    final_balances: dict


def exact_figures(base, initial, goal, max_loss, stop, *, live=False, p_win=Fraction(18, 37), max_stake=None):
    """The session walked run by run on Fractions (`exact_odds.session_law`),
    live play on the amounts rounded to cents as its setup rounds them."""
    if live:
        initial, goal, max_loss = round(initial, 2), round(goal, 2), round(max_loss, 2)
    law = session_law(base, initial, goal, max_loss, stop, win=p_win, live=live, max_stake=max_stake)
    mean, variance = law.moments(initial)
    return Exact(
        p_success=law.probability(lambda b, k: b >= initial + goal),
        p_profit=law.probability(lambda b, k: b > initial),
        p_stop=law.probability(lambda b, k: k >= stop),
        p_floor=law.probability(lambda b, k: k < stop),
        outcomes=law.outcome_words(base, initial, max_loss, stop),
        expected_profit=mean,
        variance_profit=variance,
        expected_bets=law.expected_bets,
        expected_wagered=law.expected_wagered,
        final_balances={Fraction(b): p for b, p in law.finals().items()},
    )


def check_against(figures, exact, *, live=False):
    bounds = figures.bounds
    assert_relative(figures.p_profit, exact.p_profit, "p_profit", bounds)
    assert_relative(figures.expected_bets, exact.expected_bets, "expected_bets", bounds)
    assert_relative(figures.expected_wagered, exact.expected_wagered, "expected_wagered", bounds)
    assert_relative(figures.expected_profit, exact.expected_profit, "expected_profit", bounds)
    if figures.sd_profit is not None:
        assert_relative(Fraction(figures.sd_profit) ** 2, exact.variance_profit, "variance", bounds)
    if live:
        assert_relative(figures.percentage, 100 * exact.p_success, "percentage", bounds)
        for word, p in exact.outcomes.items():
            assert_relative(figures.outcomes[word], p, word, bounds)
    else:
        assert_relative(figures.p_success, exact.p_success, "p_success", bounds)
        assert_relative(figures.p_stop_reached, exact.p_stop, "p_stop_reached", bounds)
        assert_relative(figures.p_loss_floor, exact.p_floor, "p_loss_floor", bounds)


# Whole and quarter amounts: the closed forms. (base, initial, goal, max loss, stop)
CLOSED_FORM_CASES = [
    (1, 100, 10, 50, 4),
    (1, 1030, 0, 1030, 1),  # P(floor) = (19/37)^1030, about 1e-298
    (1, 700, 3, 700, 2),  # P(floor) about 1e-83
    (0.5, 100, 3.25, 60.5, 5),  # quarters: floats on which no rounding moves anything
    (0.25, 20.75, 0.5, 20.0, 3),
    (5, 1000, 35, 400, 6),
    (3, 100, 0, 10, 3),  # goal 0 and a floor that is not a whole number of units away
    (1, 100, -5, 3, 3),  # a negative goal: the floor itself succeeds
]


@pytest.mark.parametrize("case", CLOSED_FORM_CASES)
def test_closed_forms_match_the_fraction_walk(case):
    exact = exact_figures(*case)
    d = distribution(*case)
    check_against(d, exact)
    # The distribution lists every final balance carrying 1e-20 or more, each to the tolerance.
    listed = dict(zip(d.balances, d.probabilities))
    for balance, p in exact.final_balances.items():
        if p >= Fraction(1, 10**20):
            assert_relative(listed[float(balance)], p, f"P(final = {balance})")
    assert d.tail_mass <= 1e-15


@pytest.mark.parametrize(
    "case, max_stake, zeros",
    [
        ((1, 100, 5, 20, 4), 4, 2),  # the table limit ends every third win
        ((1, 64, 3, 64, 8), 16, 1),  # ties: a run ending exactly at the start
        ((2, 500, 10, 500, 6), None, 1),
        ((1, 10, 3, 3, 3), None, 2),
    ],
)
def test_live_closed_forms_match_the_fraction_walk(case, max_stake, zeros):
    wheel = Wheel(zeros=zeros)
    exact = exact_figures(*case, live=True, p_win=wheel.p_win, max_stake=max_stake)
    odds = live_odds(*case, max_stake=max_stake, wheel=wheel)
    check_against(odds, exact, live=True)


# Float amounts whose sums drift off the cents: the general walk, one sweep.
FLOAT_CASES = [
    (0.37, 10.456, 1, 2.5, 4),
    (0.125, 10.0, 0.5, 1.0, 3),
    (0.1, 30.05, 0.5, 30.0, 1),  # 300 base units to the floor: P(floor) about 1e-87
    (0.37, 100.0, 5, 60.0, 6),
]


@pytest.mark.parametrize("case", FLOAT_CASES)
def test_float_drift_matches_the_fraction_walk(case):
    check_against(distribution(*case), exact_figures(*case))


# -- la partage: a Fraction linear solve of the chain ---------------------------------


def la_partage_chain(base, initial, goal, max_loss, stop, *, max_stake, p_win, p_zero, ceiling):
    """The exact figures of a live session at a la partage table by solving
    the run-start chain with Fractions: states up to `ceiling` (the chain has
    no top of its own), and the probability that climbs past it (`escaped`),
    which may end either way: each figure lies between its value and its
    value plus `escaped`."""
    to = Fraction
    initial, goal, max_loss = to(str(round(initial, 2))), to(str(round(goal, 2))), to(str(round(max_loss, 2)))
    base = to(str(round(base, 2)))
    p_lose = 1 - p_win - p_zero
    floor, target = initial - max_loss, initial + goal

    def stake(k):
        return base * 2**k

    def plays_on(balance, k):
        return balance >= floor + stake(k) and k < stop and (max_stake is None or stake(k) <= max_stake)

    # Each run start's edges, its end and its figures per visit.
    runs, todo = {}, [initial]
    while todo:
        start = todo.pop()
        if start in runs:
            continue
        balance, k, reach, edges, bets, wagered = start, 0, to(1), {}, to(0), to(0)
        while plays_on(balance, k):
            bets += reach
            wagered += reach * stake(k)
            after = round(balance - stake(k), 2)
            for target_balance, weight in ((after, reach * p_lose), (after + round(stake(k) / 2, 2), reach * p_zero)):
                edges[target_balance] = edges.get(target_balance, 0) + weight
            balance, reach, k = round(after + 2 * stake(k), 2), reach * p_win, k + 1
        runs[start] = (edges, balance, k, reach, bets, wagered)
        todo += [b for b in edges if b <= ceiling and b not in runs]

    # Visits G(y) = [y is the start] + sum over x of G(x) P(x -> y), solved by
    # eliminating the highest state first, then substituting back.
    order = sorted(runs, reverse=True)
    incoming = {y: {} for y in order}
    for x, (edges, *_) in runs.items():
        for y, w in edges.items():
            if y in incoming:
                incoming[y][x] = incoming[y].get(x, 0) + w
    constant = {y: to(int(y == initial)) for y in order}
    solved = []
    for y in order:
        row = incoming.pop(y)
        self_weight = row.pop(y, 0)
        scale = 1 / (1 - self_weight)
        row = {x: w * scale for x, w in row.items()}
        c = constant.pop(y) * scale
        solved.append((y, c, row))
        for z, z_row in incoming.items():
            w = z_row.pop(y, None)
            if w is None:
                continue
            constant[z] += w * c
            for x, v in row.items():
                z_row[x] = z_row.get(x, 0) + w * v
    visits = {}
    for y, c, row in reversed(solved):
        visits[y] = c + sum((w * visits[x] for x, w in row.items()), to(0))

    figures = dict.fromkeys(("p_success", "p_profit", "bets", "wagered", "escaped"), to(0))
    words = dict.fromkeys(("Won", "Lost", "Tied", "Table Limit"), to(0))
    finals = {}
    for x, g in visits.items():
        edges, balance, k, reach, bets, wagered = runs[x]
        figures["bets"] += g * bets
        figures["wagered"] += g * wagered
        figures["escaped"] += g * sum((w for y, w in edges.items() if y > ceiling), to(0))
        mass = g * reach
        figures["p_success"] += mass * (balance >= target)
        figures["p_profit"] += mass * (balance > initial)
        if k >= stop:
            word = "Won"
        elif balance - stake(k) < floor and balance != initial:
            word = "Lost"
        elif balance == initial:
            word = "Tied"
        else:
            word = "Table Limit"
        words[word] += mass
        finals[balance] = finals.get(balance, 0) + mass
    mean = sum((p * (b - initial) for b, p in finals.items()), to(0))
    figures["variance"] = sum((p * (b - initial - mean) ** 2 for b, p in finals.items()), to(0))
    figures["mean"] = mean
    return figures, words


@pytest.mark.parametrize(
    "case, max_stake, zeros, ceiling",
    [
        ((1, 30, 2, 10, 3), None, 1, 90),  # a zero on the third stake climbs one unit
        ((1, 40, 5, 40, 4), 100, 1, 120),  # and on the fourth three
        ((1, 300, 1, 300, 2), None, 1, 300),  # a zero on the second stake comes back: P(Lost) about 1e-70
        ((0.1, 50, 3, 20, 5), 1, 2, 62),  # the double-zero table of a live percentage near 1.6e-12
        ((2, 60, 4, 30, 3), 4, 1, 160),
        # No table limit: zeros climb up to 15 units and the walk sweeps again and again.
        ((1, 15, 3, 15, 6), None, 1, 105),
        ((1, 12, 4, 12, 5), None, 2, 70),
    ],
)
def test_la_partage_cycles_match_a_fraction_solve(case, max_stake, zeros, ceiling):
    wheel = Wheel(zeros=zeros, la_partage=True)
    exact, words = la_partage_chain(
        *case, max_stake=max_stake, p_win=wheel.p_win, p_zero=wheel.p_zero_back, ceiling=Fraction(ceiling)
    )
    odds = live_odds(*case, max_stake=max_stake, wheel=wheel)
    escaped = exact["escaped"]
    for got, value, name in (
        (odds.percentage, 100 * exact["p_success"], "percentage"),
        (odds.p_profit, exact["p_profit"], "p_profit"),
        (odds.expected_bets, exact["bets"], "expected_bets"),
        (odds.expected_wagered, exact["wagered"], "expected_wagered"),
        *((odds.outcomes[word], p, word) for word, p in words.items()),
    ):
        # The climb past the ceiling is far below the tolerance of every figure checked.
        assert value == 0 or escaped * 100 < value * Fraction(RELATIVE) / 1000, name
        assert_relative(got, value, name, odds.bounds)
    assert_relative(odds.expected_profit, exact["mean"], "expected_profit", odds.bounds)
    assert_relative(Fraction(odds.sd_profit) ** 2, exact["variance"], "variance", odds.bounds)


def lost_far_above_the_floor(units, p_win, p_zero, limit_wins):
    """P(Lost) of a live session of whole units with la partage, its run
    starts `units` above the floor, the base stake 1 and a table limit that
    ends a run after `limit_wins` wins (the stop count beyond it).

    Every run starting at x >= 1 plays out whole (it affords each stake), so
    the run starts, in half units, make a random walk with the same steps
    everywhere: -2 for a loss after k < limit_wins wins, 2^k - 2 for a zero
    after k >= 1 (half of 2^k back), -1 for a zero at the first stake, and
    death (Table Limit) after limit_wins wins. Lost is reaching 0 or 1/2.
    Then h(n) = P(Lost from n) = sum_s P(s) h(n + s) for n >= 2, h(0) = h(1) = 1,
    and h is bounded: it is c1 r1^n + c2 r2^n over the roots of
    F(r) = sum_s P(s) r^(s+2) - r^2 inside the unit circle. There are two of
    them (on |r| = 1, |sum_s P(s) r^(s+2)| <= 1 - P(death) < |r^2|), one in
    (0, 1) and one in (-1, 0), since F(0) = P(-2) > 0, F(1) = -P(death) < 0 and
    F(-1) = -P(death) - 2 P(-1) < 0: found by bisection in Fractions."""
    p_lose = 1 - p_win - p_zero
    steps = {}
    for k in range(limit_wins):
        for step, weight in ((-2, p_lose), (2**k - 2 if k else -1, p_zero)):
            steps[step] = steps.get(step, 0) + weight * p_win**k

    def F(r):
        return sum(weight * r ** (step + 2) for step, weight in steps.items()) - r * r

    def root(low, high):  # F changes sign between them
        low_sign = F(low) > 0
        for _ in range(80):  # 2^-80: far inside the tolerance, even raised to the 2 x 10^4th
            middle = (low + high) / 2
            low, high = (middle, high) if (F(middle) > 0) == low_sign else (low, middle)
        return (low + high) / 2

    r1, r2 = root(Fraction(0), Fraction(1)), root(Fraction(-1), Fraction(0))
    c1, c2 = (1 - r2) / (r1 - r2), (r1 - 1) / (r1 - r2)  # h(0) = h(1) = 1
    with decimal.localcontext(prec=50):

        def big(value):
            return decimal.Decimal(value.numerator) / value.denominator

        return float(big(c1) * big(r1) ** (2 * units) + big(c2) * big(r2) ** (2 * units))


def test_the_reported_tails_are_right():
    # The cases: Lost at a la partage table with 10^4 units (about
    # 1.911107815e-31), and without la partage the closed form (1 - p^7)^10000.
    wheel = Wheel(la_partage=True)
    odds = live_odds(1, 10_000, 100, 10_000, 8, max_stake=100, wheel=wheel)
    want = lost_far_above_the_floor(10_000, wheel.p_win, wheel.p_zero_back, limit_wins=7)  # a stake of 128 > 100
    assert odds.outcomes["Lost"] == pytest.approx(want, rel=1e-9)
    plain = live_odds(1, 10_000, 100, 10_000, 8, max_stake=100)
    q = Fraction(18, 37) ** 7
    want = math.exp(10_000 * math.log1p(-float(q)))
    assert plain.outcomes["Lost"] == pytest.approx(want, rel=1e-12)


def test_figures_a_double_cannot_carry_are_bounds():
    # 10^7 units: P(floor) = (1 - p^12)^(10^7), about 10^-7600.
    d = distribution(1, 10**7, 1000, 10**7, 12)
    assert d.p_loss_floor is None and d.bounds["p_loss_floor"] == 1e-300
    assert d.p_stop_reached == 1.0 and d.p_success == pytest.approx(distribution(1, 10**5, 1000, 10**5, 12).p_success)
    # The raw engine: None in the figure's place, the bound beside it.
    r = _engine.walk(1, 10**7, 1000, 10**7, 12, False, 18 / 37, 0.0, None, 1 << 26, 1e-9, 10**8, None, 0.25, False)
    assert r["p_floor"] is None and r["bounds"] == {"p_floor": 1e-300, "p_lost": 1e-300}
    assert r["balances"] == [] and r["closed_form"]
    # A sweep at this bankroll carries the same figures.
    (cell,) = sweep_cells([1], [12], 10**7, 1000, 10**7)
    assert cell.exact and cell.percentage == pytest.approx(100 * d.p_success, rel=1e-12)


def test_float_chains_beyond_the_budget_carry_a_bound_for_their_tail():
    # 0.05 off the quarters: float sums give many run starts per unit; in a
    # small budget the walk drops the deep tail (counted) instead of refusing.
    small = distribution(0.05, 1000, 25, 500, 8, byte_budget=128 << 20)
    full = distribution(0.05, 1000, 25, 500, 8)
    # P(loss floor), about 2.3e-14, could be off by at most what was dropped,
    # about 4e-31: far inside the tolerance, so the figure is due, not a bound.
    assert small.p_loss_floor == pytest.approx(full.p_loss_floor, rel=1e-9)
    assert small.expected_bets == pytest.approx(full.expected_bets, rel=1e-9)
    # The goal is out of reach (a full run wins 12.75): where the walk alone
    # could only bound it by what it dropped, arithmetic makes it exactly 0.
    assert small.percentage == 0 and "percentage" not in small.bounds


# -- the threshold a la partage walk drops probability below ---------------------------------------


class below(float):
    """A figure the walk gave only as a bound: this one."""


FIGURE_NAMES = (
    "p_success", "p_profit", "p_stop", "p_floor", "p_won", "p_lost", "p_tied", "p_table_limit",
    "expected_bets", "expected_wagered", "expected_profit", "sd_profit",
)  # fmt: skip

# The raw engine's figures when every walk carried probability down to
# 1e-300, before la partage walks took a threshold from the tolerance (amounts,
# live rules, zeros, la partage, table limit, the run starts that walk met,
# the figures in FIGURE_NAMES' order).
# fmt: off
WALKED_TO_1E300 = [
    # the case of the issue: no limit, zeros climb up to 1023 base units
    ((2, 1000, 100, 1000, 12), True, 1, True, None, 202748, [
        0.0968788244468, 0.0968788244468, 0.0968788244468, 0.903121175553, 0.0968788244468, 0.903121175553,
        0, 0, 1073.37452846, 11431.0419092, -154.473539314, 2581.99498707]),
    ((1, 1000, 10, 1000, 6), True, 1, True, None, 3231, [
        0.540253749068, 0.598992732229, 0.999999448742, 5.51258093729e-07, 0.999999448742, 5.51258093729e-07,
        0, 0, 144.953106777, 423.110313747, -5.71770694253, 69.3817920001]),
    ((1, 2000, 10, 2000, 8), True, 1, True, 100, 8093, [
        0.566213989698, 0.594404393664, 0, 1, 0, 7.19251771584e-07,
        0.00143275767317, 0.998566523075, 300.014667952, 1001.28207086, -13.5308387954, 141.39231664]),
    ((0.5, 500, 2, 250, 5), True, 1, True, 4, 1157, [
        0.514873010549, 0.602419531205, 0, 1, 0, 6.32573409749e-14,
        0.0165970963547, 0.983402903645, 32.8194539704, 34.2848127191, -0.463308279988, 8.22128583896]),
    # halves off the cents
    ((0.25, 300, 2, 300, 5), True, 1, True, 10, 44945, [
        0.503554935047, 0.602317164267, 1, 4.44569972351e-16, 1, 4.44569972351e-16,
        below(4.34349663269e-25), below(4.34349663269e-25),
        69.5177664948, 43.4593908502, -0.592248296965, 8.48366848328]),
    ((0.37, 1000, 5, 500, 6), True, 1, True, 50, 137943, [
        0.512986019394, 0.598992732229, 0.999999996476, 3.52441464896e-09, 0.999999996476, 3.52441464896e-09,
        below(2.12102189805e-18), below(2.12102189805e-18),
        144.953186173, 156.550901835, -2.12574670316, 25.6814575417]),
    # double zero, P(goal) near 1.6e-14
    ((0.1, 50, 3, 20, 5), True, 2, True, 1, 1007, [
        1.55552488309e-14, 0.561092332994, 0, 1, 0, 1.9435642171e-05,
        0.016538643953, 0.983441920405, 35.8389620218, 7.33951593765, -0.289717734381, 1.84105905159]),
    # P(floor) near 6e-80: mass the first walk drops
    ((1, 3000, 3, 3000, 4), True, 1, True, None, 6631, [
        0.543297115876, 0.602419531205, 1, 5.92812542344e-80, 1, 5.92812542344e-80,
        0, 0, 32.8194539704, 68.5696254382, -0.926616559976, 16.4425716779]),
    ((5, 200, 50, 150, 10), True, 2, True, None, 20971, [
        0.0187196154242, 0.0187196154242, 0.0187196154242, 0.981280384576, 0.0187196154242, 0.981280384576,
        0, 0, 62.504945606, 1305.9814553, -51.5518995512, 705.387964469]),
    ((1, 100, 30, 100, 9), True, 1, True, None, 8583, [
        0.156872549562, 0.156872549562, 0.156872549562, 0.843127450438, 0.156872549562, 0.843127450438,
        0, 0, 199.845642448, 831.077911944, -11.2307825938, 205.557841768]),
    ((3, 500, 20, 400, 7), True, 1, True, 1000, 1631, [
        0.57510811568, 0.593950998906, 0.608969827821, 0.391030172179, 0.608969827821, 0.391030172179,
        0, 0, 182.700012094, 1829.25302657, -24.7196354942, 311.961259548]),
    # simulator, float drift, the goal out of reach
    ((0.05, 1000, 25, 500, 8), False, 1, False, None, 1544627, [
        below(3.97354554374e-116), 0.551249361109, 1, 2.25938120114e-14, 1, 2.25938120114e-14,
        below(3.97354554374e-116), 0, 618.752816574, 116.065175745, -3.13689664177, 15.9118770024]),
    # simulator, stakes 0.12 on a balance off the cents
    ((0.37, 1000.0, 5, 1000.0, 6), False, 1, False, None, 157632, [
        0.486882854721, 0.568607268673, 1, 2.18827090767e-16, 1, 2.18827090767e-16,
        below(6.26770690918e-298), 0, 144.953186684, 156.550902386, -4.2311054699, 27.7254882649]),
    # live, cents
    ((0.125, 100.456, 10, 30.0, 8), False, 1, False, None, 10770, [
        0.41752939291, 0.544143124254, 0.544143124254, 0.455856875746, 0.544143124254, 0.455856875746,
        0, 0, 336.690090752, 151.574561633, -4.09260977387, 24.5295821003]),
    # live, double zero, limit 5
    ((0.01, 1000, 25, 1000, 12), True, 1, False, None, 100001, [
        0.244587984737, 0.513093577906, 0.999999976697, 2.33029844039e-08, 0.999999976697, 2.33029844039e-08,
        0, 0, 11079.5574737, 589.965955312, -15.9450258192, 56.90001883]),
    ((0.05, 1000, 25, 500, 8), True, 2, False, 5, 10001, [
        0, 0.494082624102, 0, 1, 0, 5.0024270019e-24,
        0.00270708539033, 0.99729291461, 353.184112839, 55.9420564194, -2.94431875891, 9.31928522636]),
]
# fmt: on


@pytest.mark.parametrize("amounts, live, zeros, la_partage, max_stake, then_starts, then", WALKED_TO_1E300)
def test_the_walk_gives_the_figures_of_the_walk_to_1e300(
    amounts, live, zeros, la_partage, max_stake, then_starts, then
):
    wheel = Wheel(zeros=zeros, la_partage=la_partage)
    r = _engine.walk(
        *amounts, live, float(wheel.p_win), float(wheel.p_zero_back), max_stake, 512 << 20, 1e-9, 300_000_000,
        None, 1.0, False,
    )  # fmt: skip
    for name, before in zip(FIGURE_NAMES, then):
        now = r[name]
        if now is None:  # a bound now: not below the figure it bounds
            assert r["bounds"][name] >= before * (1 - RELATIVE), name
        elif isinstance(before, below):  # a bound then: the figure lies under it
            assert abs(now) <= before, name
        else:
            assert now == before == 0 or abs(now - before) <= RELATIVE * abs(before), (name, now, before)
    if amounts == (2, 1000, 100, 1000, 12):
        # The probability no figure can feel is no longer carried: a tenth of the run starts.
        assert r["run_starts"] < then_starts / 5 and r["dropped"] < 1e-20


# -- the rounding bounds: each claim against a finer oracle ------------------------------------------
#
# Below, every figure the engine gives as a value must be within its
# tolerance of the exact one and every bound at or above it, at tolerances
# tight enough that a rounding bound too small shows.


def raw_walk(amounts, p_win, tolerance):
    return _engine.walk(*amounts, False, p_win, 0.0, None, 512 << 20, tolerance, 300_000_000, None, 1.0, False)


def assert_claimed(r, name, exact, tolerance):
    """The raw engine's figure `name` within `tolerance` of `exact` (a
    Fraction or a Decimal), or None with a bound at or above it."""
    got = r[name]
    if got is None:
        assert r["bounds"][name] >= exact, (name, r["bounds"][name], float(exact))
        return
    assert math.isfinite(got), (name, got)
    error = float(abs(type(exact)(got) - exact) / abs(exact))
    assert error <= tolerance, (name, got, float(exact), error)


# Chains of losses off the quarters on the double-zero wheel, whose loss
# weight 1 - 18/38 no double holds: P(floor) takes 300 losses in a row.
@pytest.mark.parametrize("amounts", [(0.1, 30.05, 0.5, 30.0, 1), (0.1, 8.0, 0.5, 7.5, 2), (0.125, 10.0, 0.5, 1.0, 3)])
def test_a_chain_of_losses_carries_no_more_rounding_than_it_claims(amounts):
    p_win = 18 / 38
    r = raw_walk(amounts, p_win, 1e-14)
    exact = exact_figures(*amounts, p_win=Fraction(p_win))
    assert not r["closed_form"]
    for name, want in (("p_floor", exact.p_floor), ("p_stop", exact.p_stop), ("p_profit", exact.p_profit)):
        assert_claimed(r, name, Fraction(want), 1e-14)
        if r[name] is not None and want:  # the rounding bound the engine gives each probability holds too
            error = float(abs(Fraction(r[name]) - want) / want)
            assert error <= r["rounding_bound"], (name, error, r["rounding_bound"])


def ladder_figures(units, stop, p_win):
    """P(floor), the mean and the standard deviation of the profit of a
    whole-unit session `units` above its floor that a run of `stop` wins
    ends, to 80 digits. With q = p^stop and r = 1 - q, it ends after j < m =
    units lost runs with probability q r^j and profit b (2^stop - 1) - b j,
    or at the floor with r^m and profit -m b. The sums of j^k r^j over j < m
    are the whole series' less r^m times the series of (i + m)^k r^i."""
    with decimal.localcontext(prec=80):
        p = decimal.Decimal(p_win.numerator) / p_win.denominator
        m, q = units, p**stop
        r = 1 - q
        gain, floor = 2**stop - 1, r**m
        g0, g1, g2 = 1 / q, r / q**2, r * (1 + r) / q**3  # the series of j^k r^j, k = 0, 1, 2
        t0 = g0 - floor * g0
        t1 = g1 - floor * (g1 + m * g0)
        t2 = g2 - floor * (g2 + 2 * m * g1 + m * m * g0)
        mean = q * (gain * t0 - t1) - m * floor
        second = q * (gain * gain * t0 - 2 * gain * t1 + t2) + m * m * floor
        return floor, mean, (second - mean * mean).sqrt()


def test_the_ladder_oracle_is_the_fraction_walk():
    exact = exact_figures(1, 40, 1, 40, 4)
    floor, mean, sd = ladder_figures(40, 4, Fraction(18, 37))
    with decimal.localcontext(prec=80):
        for got, want in ((floor, exact.p_floor), (mean, exact.expected_profit), (sd**2, exact.variance_profit)):
            assert abs(got - decimal.Decimal(want.numerator) / want.denominator) <= abs(got) * decimal.Decimal("1e-60")


# The closed forms of long ladders, by how J, the runs lost before the last,
# is summed: its formulas with the floor's weight small (m q >= 8) and where
# they cancel (m q < 8, past 2^22 runs); the direct sums up to 2^22 runs, and
# one run (J = 0).
@pytest.mark.parametrize("units, stop", [(2**23, 18), (2**23, 20), (2**24, 40), (2**22, 20), (1000, 12), (1, 5)])
@pytest.mark.parametrize("p_win", [18 / 37, 18 / 38])
@pytest.mark.parametrize("tolerance", [1e-9, 3e-14])
def test_the_closed_forms_carry_no_more_rounding_than_they_claim(units, stop, p_win, tolerance):
    r = raw_walk((1, units, 1, units, stop), p_win, tolerance)
    floor, mean, sd = ladder_figures(units, stop, Fraction(p_win))
    assert r["closed_form"]
    for name, want in (("p_floor", floor), ("p_stop", 1 - floor), ("expected_profit", mean), ("sd_profit", sd)):
        assert_claimed(r, name, want, tolerance)
        if tolerance == 1e-9:  # at the usual tolerance every figure is a value
            assert r[name] is not None, name
    for name, want in (("p_floor", floor), ("p_stop", 1 - floor)):
        if r[name] is not None:
            assert float(abs(decimal.Decimal(r[name]) - want) / want) <= r["rounding_bound"], name
