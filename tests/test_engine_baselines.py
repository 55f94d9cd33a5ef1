"""Flat betting, loss doubling and bold play against closed forms, a direct
linear solve and spin-by-spin enumeration."""

from fractions import Fraction

import pytest

from ascendra_tools.exact import Wheel, baselines, distribution
from ascendra_tools.exact.baselines import bold_play, flat_betting, loss_doubling

W = Fraction(18, 37)
ONE = Fraction(1)


def ruin_closed_form(i, n, p):
    """Gambler's ruin: P(reach n before 0 from i) and the expected bets."""
    q = 1 - p
    r = q / p
    win = (1 - r**i) / (1 - r**n)
    bets = i / (q - p) - n / (q - p) * win
    return win, bets


@pytest.mark.parametrize(
    "amounts, i, n",
    [
        ((1, 100, 10, 20), 20, 30),
        ((2, 50, 5, 7), 3, 6),  # a goal of 5 needs 3 units; 7 of loss affords 3 units
        ((1, 10, 1, 1), 1, 2),
    ],
)
def test_flat_betting_is_gamblers_ruin(amounts, i, n):
    win, bets = ruin_closed_form(i, n, W)
    v, profit, e, _ = flat_betting(*amounts, p_win=W, one=ONE)
    assert (v, e) == (win, bets)
    b = amounts[0]
    assert profit == win * (n - i) * b - (1 - win) * i * b
    fv, _, fe, _ = flat_betting(*amounts, p_win=W)
    assert (fv, fe) == (pytest.approx(float(win), rel=1e-12), pytest.approx(float(bets), rel=1e-12))


def bold_by_linear_solve(initial, goal, max_loss, p):
    """Bold play on every lattice point between floor and target, as one
    linear system solved by Gaussian elimination on Fractions."""
    target, floor = initial + goal, initial - max_loss
    points = list(range(floor + 1, target))
    index = {x: k for k, x in enumerate(points)}
    size = len(points)
    rows = []
    for x in points:
        row = [Fraction(0)] * (size + 1)
        row[index[x]] += 1
        s = min(target - x, x - floor)
        for y, prob in ((x + s, p), (x - s, 1 - p)):
            if y >= target:
                row[size] += prob
            elif y > floor:
                row[index[y]] -= prob
        rows.append(row)
    for col in range(size):
        pivot = next(r for r in range(col, size) if rows[r][col] != 0)
        rows[col], rows[pivot] = rows[pivot], rows[col]
        for r in range(size):
            if r != col and rows[r][col] != 0:
                factor = rows[r][col] / rows[col][col]
                rows[r] = [a - factor * b for a, b in zip(rows[r], rows[col])]
    return rows[index[initial]][size] / rows[index[initial]][index[initial]]


@pytest.mark.parametrize("initial, goal, max_loss", [(10, 3, 10), (7, 4, 5), (12, 9, 12), (5, 6, 4), (3, 1, 3)])
def test_bold_play_solves_its_cycles_exactly(initial, goal, max_loss):
    want = bold_by_linear_solve(initial, goal, max_loss, W)
    v, profit, _, _ = bold_play(1, initial, goal, max_loss, p_win=W, one=ONE)
    assert v == want
    assert profit == v * (initial + goal) + (1 - v) * (initial - max_loss) - initial
    assert bold_play(1, initial, goal, max_loss, p_win=W)[0] == pytest.approx(float(want), rel=1e-12)


def test_bold_play_on_a_dyadic_orbit_ends():
    # Floor 0, target 1, start 3/8: stakes 3/8, 3/4 of the way ... the orbit
    # 3/8 -> 3/4 -> 1/2 -> goal or floor within three bets.
    v, _, bets, steps = bold_play(1, 0.375, 0.625, 0.375, p_win=W, one=ONE)
    assert v == W * (W + (1 - W) * W)
    assert bets == 1 + W * (1 + (1 - W)) and steps == 3


def loss_doubling_by_enumeration(b, initial, goal, max_loss, p):
    target, floor = initial + goal, initial - max_loss
    p_goal, bets = Fraction(0), Fraction(0)
    stack = [(initial, b, ONE, 0)]
    while stack:
        balance, stake, prob, n = stack.pop()
        if balance >= target or balance - stake < floor:
            p_goal += prob if balance >= target else 0
            bets += prob * n
            continue
        stack.append((balance + stake, b, prob * p, n + 1))
        stack.append((balance - stake, 2 * stake, prob * (1 - p), n + 1))
    return p_goal, bets


@pytest.mark.parametrize("amounts", [(1, 100, 5, 20), (1, 10, 3, 7), (2, 30, 7, 15), (1, 5, 1, 1)])
def test_loss_doubling_matches_every_spin_sequence(amounts):
    want_goal, want_bets = loss_doubling_by_enumeration(*amounts, W)
    v, _, bets, _ = loss_doubling(*amounts, p_win=W, one=ONE)
    assert (v, bets) == (want_goal, want_bets)


def test_baselines_side_by_side():
    lines = baselines(1, 100, 10, 50, 5, exact=True)
    assert [line.name for line in lines] == ["ascendra", "flat", "loss-doubling", "bold"]
    assert lines[0].p_goal == pytest.approx(distribution(1, 100, 10, 50, 5).p_success)
    # Bold play is the best any strategy does for reaching a goal on a subfair wheel.
    assert all(line.p_goal <= lines[3].p_goal + 1e-12 for line in lines)
    for line in lines:
        assert float(Fraction(line.exact["p_goal"])) == pytest.approx(line.p_goal, rel=1e-12)
        assert float(Fraction(line.exact["expected_bets"])) == pytest.approx(line.expected_bets, rel=1e-12)
    with pytest.raises(ValueError, match="la partage"):
        baselines(1, 100, 10, 50, 5, wheel=Wheel(la_partage=True))
