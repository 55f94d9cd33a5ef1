"""What arithmetic alone proves of one session, before any walk: the range
its final balance lies in, and the chance of the goal when that range
settles it (0 when no session can reach the target, 1 when every session
ends at or above it). A walk gives such a figure only as a bound once it
has dropped mass that might end anywhere; these are exact, for every
command and for the season's sums of sessions alike.

Why the range holds. Write c for the first stake's cents value and c_k =
c 2^k for the stake after k wins (the stakes double exactly, `Stakes`),
and K for the stakes a full run places (the stop count, or fewer when the
table limit comes first). In cents the potential U = balance + c_k + ... +
c_(K-1) of a state with k wins stays put on a win and falls by c on a loss
(the loss costs c_k, and the run's earlier wins brought c_k - c), so no
final balance passes the start + c (2^K - 1). A la partage zero after k
wins returns round(c_k / 2, 2), which moves U by at most 0 for k < 2 but
lifts it for k >= 2: then no upper bound holds. No balance ends below the
floor: a stake is placed only from a balance at least floor + stake.

That is the books in cents. Ints and amounts on quarters (below 2**50 in
every sum) book exactly so, and the range is exact. Other floats carry
rounding: every operation is off by at most half an ulp, eta, of the
largest magnitude M a session meets. Live play rounds every balance to
cents, so each balance stays within 3 eta of its cents value and the books
follow the cents as long as that is below half a cent. The simulator rounds
only after a win: a win puts the balance within eta of its cents value, and
each loss after it adds at most 2 eta, so after n losses in a row the
balance is within (2n + 1) eta; n is at most the span from the highest
balance to the floor over one base stake. The first win may also round the
initial balance by up to half a cent. Where the drift stays below 0.004
the cents books hold, and the bound carries the drift and that half cent;
where it does not (amounts near 2**46), no upper bound is claimed."""

from __future__ import annotations

import math
from fractions import Fraction
from numbers import Real

from ascendra_tools.exact.rules import Stakes, plays_on, run_winnings

__all__ = ["final_balance_range", "goal_by_arithmetic"]

# Past this a sum of quarters is no longer exact in a double, and an upper
# bound this large says nothing any amount the tool takes could use.
_EXACT_SPAN = 2**50
# The drift from the cents books below which every rounding to cents lands
# on the cents value the books hold (half a cent, with room for the last operation).
_DRIFT_LIMIT = 0.004


def _on_quarters(*amounts: Real) -> bool:
    return all(isinstance(a, int) or (a * 4).is_integer() for a in amounts)


def final_balance_range(
    base_unit: Real,
    initial_balance: Real,
    max_loss: Real,
    stop: int,
    *,
    live: bool = False,
    la_partage: bool = False,
    max_stake: Real | None = None,
) -> tuple[Fraction | None, Fraction | None]:
    """The lowest and highest final balance any session can have, in the
    books' own amounts (live play rounds them to cents first), as exact
    rationals; either is None where arithmetic alone proves no bound (see
    the module's docstring). `max_stake` is the table limit under `live`."""
    if live:
        initial_balance, max_loss = round(initial_balance, 2), round(max_loss, 2)
    floor = initial_balance - max_loss
    stakes = Stakes(base_unit)
    limit = max_stake if live else None
    if not plays_on(initial_balance, 0, stakes[0], floor, stop, limit) or stakes[0] == 0:
        return Fraction(initial_balance), Fraction(initial_balance)  # no bet is placed, or none that counts
    if stakes[0] < 0:
        return None, None  # a negative stake adds to the balance: no session the tool plays
    over = None if limit is None else stakes.first_above(limit, stop)
    full = stop if over is None else over
    run = run_winnings(base_unit, full, _EXACT_SPAN)  # a full run's winnings, when less than the span
    climbs = la_partage and full >= 3
    start, bottom = Fraction(initial_balance), Fraction(floor)
    if not la_partage and all(isinstance(a, int) for a in (initial_balance, floor, stakes[0])):
        return bottom, None if run is None or climbs else start + Fraction(run)  # Python's ints are exact
    if run is None:
        return None, None  # stakes past every amount: a rounding could be of any size
    magnitude = abs(initial_balance) + abs(floor) + 2 * run + 1
    if not la_partage and magnitude < _EXACT_SPAN and _on_quarters(initial_balance, floor, stakes[0]):
        return bottom, start + Fraction(run)
    eta = Fraction(math.ulp(float(magnitude))) / 2
    top = start + Fraction(run)
    if live:
        lowest = bottom - Fraction(1, 200) - 3 * eta  # a loss rounds to cents: at most half a cent down
        drift, slack = 6 * eta, 8 * eta
    else:
        lowest = bottom - 2 * eta
        losses = (top + 1 - bottom) / (Fraction(stakes[0]) - 2 * eta) + 2  # at most this many in a row
        drift = (2 * losses + 1) * eta
        slack = Fraction(1, 200) + 6 * eta + drift  # the first win's rounding and the drift
    if climbs or drift + 3 * eta > Fraction(_DRIFT_LIMIT):
        return lowest, None
    return lowest, top + slack


def goal_by_arithmetic(
    base_unit: Real,
    initial_balance: Real,
    goal: Real,
    max_loss: Real,
    stop: int,
    *,
    live: bool = False,
    la_partage: bool = False,
    max_stake: Real | None = None,
) -> int | None:
    """P(the final balance reaches initial balance + goal) when arithmetic
    alone settles it: 0 when no session can end that high, 1 when every
    session ends at least that high; None when only a walk can tell."""
    lowest, highest = final_balance_range(
        base_unit, initial_balance, max_loss, stop, live=live, la_partage=la_partage, max_stake=max_stake
    )
    if live:
        initial_balance, goal = round(initial_balance, 2), round(goal, 2)
    target = Fraction(initial_balance + goal)
    if lowest is not None and lowest >= target:
        return 1
    if highest is not None and highest < target:
        return 0
    return None
