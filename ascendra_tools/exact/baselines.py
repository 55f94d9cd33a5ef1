"""The strategies to set against Ascendra on the same wheel, floor and goal:
flat betting, a loss-doubling progression and bold play.

Every stake is a whole number of base units in the first two, so their
balances lie on the lattice initial + j x base unit and the goal and the
floor become whole numbers of units; bold play stakes whatever reaches the
goal or whatever is left, and its balances follow one deterministic orbit.
Amounts are taken at their exact values (a float's binary value) and no
rounding to cents intervenes. Each figure is computed by the same code on
floats or, with `exact`, on Fractions (small cases)."""

from __future__ import annotations

import dataclasses
import math
from fractions import Fraction
from numbers import Real

from ascendra_tools.exact import session

__all__ = ["Strategy", "baselines", "bold_play", "flat_betting", "loss_doubling"]

# Lattice points or orbit steps past which a baseline is refused.
STATE_LIMIT = 20_000_000


@dataclasses.dataclass(frozen=True)
class Strategy:
    name: str
    # Ascendra's figures may be None with an upper bound in `bounds` (as the
    # engine gives them); the baselines' are always values.
    p_goal: float | None  # P(the session ends at or above initial balance + goal)
    expected_profit: float | None
    expected_bets: float | None
    error_bound: float  # on p_goal
    exact: dict[str, str] | None = None  # the same figures as Fractions, when asked for
    bounds: dict[str, float] = dataclasses.field(default_factory=dict)


def _amounts(base_unit, initial_balance, goal, max_loss):
    b = Fraction(round(base_unit, 2))
    if b <= 0:
        raise ValueError("a base unit that rounds to 0 or less never ends a session")
    return b, Fraction(initial_balance), Fraction(goal), Fraction(max_loss)


def _bound(steps: int) -> float:
    n = 4 * (steps + 1) * 2.0**-53
    return n / (1 - min(n, 0.5))


def flat_betting(base_unit, initial_balance, goal, max_loss, *, p_win, one=1.0):
    """One base unit every spin until the goal is reached or the next unit is
    not affordable: a birth-death chain on the lattice, solved by forward
    elimination (it has cycles: every balance can be met again)."""
    b, initial, g, m = _amounts(base_unit, initial_balance, goal, max_loss)
    p = one * p_win if isinstance(one, float) else Fraction(p_win)
    q = 1 - p
    top = math.ceil(g / b)  # the goal, in units above the start
    bottom = math.ceil(1 - m / b) - 1  # the highest unit count that cannot afford a unit
    if top <= 0:
        return one, 0 * one, 0 * one, 0
    if bottom >= 0:
        return 0 * one, 0 * one, 0 * one, 0
    size = top - bottom
    if size > STATE_LIMIT:
        raise session.StateBudgetExceeded(f"flat betting needs about {size} states", size, size * 64)
    # V(j) = c_j V(j+1) + d_j from the bottom (V = 0 there); E likewise with E = 0 at both ends.
    c, dv, de = 0 * one, 0 * one, 0 * one
    cs, dvs, des = [], [], []
    for _ in range(bottom + 1, top):
        denominator = 1 - q * c
        c, dv, de = p / denominator, q * dv / denominator, (1 + q * de) / denominator
        cs.append(c)
        dvs.append(dv)
        des.append(de)
    v, e = one, 0 * one
    for j in range(top - 1, -1, -1):  # down to the start, unit 0
        index = j - bottom - 1
        v, e = cs[index] * v + dvs[index], cs[index] * e + des[index]
    profit = v * (top * b) + (1 - v) * (bottom * b)
    return v, profit, e, size


def loss_doubling(base_unit, initial_balance, goal, max_loss, *, p_win, one=1.0):
    """Double after a loss, back to one unit after a win. A run of losses
    ended by a win gains one unit, so the run starts climb one unit at a time
    until the goal, unless a run outlasts what the balance affords."""
    b, initial, g, m = _amounts(base_unit, initial_balance, goal, max_loss)
    p = one * p_win if isinstance(one, float) else Fraction(p_win)
    q = 1 - p
    top = math.ceil(g / b)
    if top <= 0:
        return one, 0 * one, 0 * one, 0
    if top > STATE_LIMIT:
        raise session.StateBudgetExceeded(f"loss doubling needs about {top} states", top, top * 64)
    reach, bets, profit = one, 0 * one, 0 * one
    for j in range(top):
        # Stakes 1, 2, 4, ... units while affordable: the k-th needs j + m/b >= 2^(k+1) - 1.
        affordable = 0
        while 2 ** (affordable + 1) - 1 <= j + m / b:
            affordable += 1
        ruin = q**affordable
        bets += reach * sum((q**k for k in range(affordable)), 0 * one)
        profit += reach * ruin * ((j - (2**affordable - 1)) * b)
        reach *= 1 - ruin
    profit += reach * (top * b)
    return reach, profit, bets, top


def bold_play(base_unit, initial_balance, goal, max_loss, *, p_win, one=1.0):
    """Stake whatever reaches the goal with one win, or everything left above
    the floor. Each balance has one continuing branch, so the balances form
    one orbit, which either ends or comes back to a balance met before; the
    cycle's affine equation is solved exactly, then the orbit backwards."""
    _, initial, g, m = _amounts(base_unit, initial_balance, goal, max_loss)
    p = one * p_win if isinstance(one, float) else Fraction(p_win)
    q = 1 - p
    target, floor = initial + g, initial - m
    if initial >= target:
        return one, 0 * one, 0 * one, 0
    if initial <= floor:
        return 0 * one, 0 * one, 0 * one, 0
    # V(x_i) = a_i + c_i V(x_{i+1}); bets N(x_i) = 1 + c_i N(x_{i+1}).
    orbit, steps, seen = [], [], {}
    x = initial
    back = None  # where the orbit closes, or None when it ends
    while True:
        if x in seen:
            back = seen[x]
            break
        if len(orbit) > STATE_LIMIT:
            raise session.StateBudgetExceeded(
                f"bold play needs more than {STATE_LIMIT} states", STATE_LIMIT, STATE_LIMIT * 64
            )
        seen[x] = len(orbit)
        orbit.append(x)
        if target - x <= x - floor:  # a win reaches the goal; a loss goes on from 2x - target
            steps.append((p, q))
            x = 2 * x - target
            if x <= floor:
                break
        else:  # everything above the floor: a loss ends it, a win doubles it
            steps.append((0 * one, p))
            x = 2 * x - floor
    if back is None:
        v, n = 0 * one, 0 * one  # the orbit ended at the floor: nothing more to win or bet
        head = steps
    else:
        # Compose the cycle's maps into V(x_back) = A + C V(x_back), likewise N.
        a_sum, n_sum, c_prod = 0 * one, 0 * one, one
        for a, c in steps[back:]:
            a_sum, n_sum, c_prod = a_sum + c_prod * a, n_sum + c_prod, c_prod * c
        v, n = a_sum / (1 - c_prod), n_sum / (1 - c_prod)
        head = steps[:back]
    for a, c in reversed(head):
        v, n = a + c * v, 1 + c * n
    profit = v * target + (1 - v) * floor - initial
    return v, profit, n, len(orbit)


def baselines(
    base_unit: Real,
    initial_balance: Real,
    goal: Real,
    max_loss: Real,
    stop: int,
    *,
    wheel: session.Wheel = session.SINGLE_ZERO,
    byte_budget: int = session.DEFAULT_BYTE_BUDGET,
    exact: bool = False,
) -> list[Strategy]:
    """Ascendra (the simulator's rules on `wheel`) against the three
    baselines, each with P(goal), the expected profit and the expected bets."""
    if wheel.la_partage:
        raise ValueError("the baselines are computed for plain even-money bets (no la partage)")
    d = session.distribution(
        base_unit, initial_balance, goal, max_loss, stop, wheel=wheel, byte_budget=byte_budget, exact=exact
    )
    lines = [
        Strategy(
            "ascendra",
            d.p_success,
            d.expected_profit,
            d.expected_bets,
            d.error_bound,
            None
            if d.exact is None
            else {
                "p_goal": str(Fraction(d.exact["percentage"]) / 100),
                "expected_profit": d.exact["expected_profit"],
                "expected_bets": d.exact["expected_bets"],
            },
            {
                ours: d.bounds[theirs]
                for ours, theirs in (
                    ("p_goal", "p_success"),
                    ("expected_profit", "expected_profit"),
                    ("expected_bets", "expected_bets"),
                )
                if theirs in d.bounds
            },
        )
    ]
    for name, solve in (("flat", flat_betting), ("loss-doubling", loss_doubling), ("bold", bold_play)):
        v, profit, bets, steps = solve(base_unit, initial_balance, goal, max_loss, p_win=wheel.p_win)
        fractions = None
        if exact:
            fv, fprofit, fbets, _ = solve(
                base_unit, initial_balance, goal, max_loss, p_win=wheel.p_win, one=Fraction(1)
            )
            fractions = {"p_goal": str(fv), "expected_profit": str(fprofit), "expected_bets": str(fbets)}
        lines.append(Strategy(name, float(v), float(profit), float(bets), _bound(steps), fractions))
    return lines
