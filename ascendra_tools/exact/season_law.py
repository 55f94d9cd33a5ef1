"""The law of one session of a season, for any betting system, from the one
exact walk (`exact.walk`), on the books the virtual table keeps: the live
table's (every balance on cents), a single-zero wheel, no la partage and no
limit a stake could reach.

The law (`SessionLaw`) is what the season's convolution takes: each profit
in whole cents, its probability within a relative error, the probability the
law leaves out, the least and the greatest profit a session can have, and,
for a time budget, the bets of each outcome (the joint law of profit and
bets, which the walk gives with its bets mark, bet by bet)."""

from __future__ import annotations

import dataclasses
import math
from collections.abc import Callable
from fractions import Fraction
from numbers import Real

from ascendra_tools.exact.rules import Rules, live_setup, run_winnings
from ascendra_tools.exact.systems.ascendra import Ascendra
from ascendra_tools.exact.systems.machine import System
from ascendra_tools.exact.walk import (
    DEFAULT_BYTE_BUDGET,
    NotComputable,
    StateBudgetExceeded,
    SystemWalk,
    decimal_value,
    walk,
)

__all__ = ["CENT", "VIRTUAL_TABLE", "SessionLaw", "SessionLawRefused", "cents", "session_law"]

UNIT_ROUNDOFF = 2.0**-53
CENT = Fraction(1, 100)
# The table the season is played at, as the virtual table plays it: the live table's books (every
# balance on cents), a single-zero wheel, no la partage and no limit a stake could reach.
VIRTUAL_TABLE = Rules(live=True)


class SessionLawRefused(ValueError):
    """The one-session law itself was not computed: args = (message,)."""


@dataclasses.dataclass(frozen=True)
class SessionLaw:
    """One session's outcomes: profit (an integer count of `unit`), bets
    (None when only the mean is known), probability. Each probability lies
    within `relative_error` of the exact one, relative to it; the outcomes
    not listed have `missing` probability in all, with profits within
    `support` as every listed one."""

    profits: tuple[int, ...]
    probabilities: tuple[float, ...]
    bets: tuple[int, ...] | None
    unit: Fraction  # the money value of one profit unit
    expected_bets: float
    bets_relative_error: float  # on expected_bets
    relative_error: float
    missing: float
    support: tuple[int, int]  # the least and the greatest profit a session can have, listed or not
    states: int = 0  # the session's nodes the walk met

    @property
    def outcomes(self) -> int:
        return len(self.profits)

    @property
    def books(self) -> str:
        """ "cents" when profits are whole cents, as the virtual table books them."""
        return "cents" if self.unit == CENT else "binary"

    def expected_profit(self) -> float:
        return math.fsum(p * k for p, k in zip(self.probabilities, self.profits)) * float(self.unit)


def cents(balance) -> int:
    """A balance of the table's books in whole cents (ValueError off them)."""
    count = round(Fraction(balance) * 100)
    if abs(Fraction(balance) * 100 - count) > Fraction(1, 10**6):
        raise ValueError(f"the balance {balance!r} is not a whole number of cents")
    return count


def session_law(
    system: System,
    amounts: tuple[Real, Real, Real, Real],
    *,
    bets: bool = False,
    bet_by_bet: bool = False,
    smallest: float | None = None,
    byte_budget: int = DEFAULT_BYTE_BUDGET,
    progress: Callable[[int, int], object] | None = None,
) -> SessionLaw:
    """The law of one session of `system` with `amounts` (base unit, initial
    balance, goal, loss limit) as the virtual table plays and books it
    (`VIRTUAL_TABLE`): the final profit's law, or with `bets` the joint law
    of (profit, bets) that a time budget needs. `bet_by_bet`: walked bet by
    bet (the bets mark) even without `bets`, which leaves out only what is
    still moving past `smallest`, never an elimination's residual.
    `smallest`: the smallest probability the law is to hold (None: the
    walk's own choice). SessionLawRefused when the walk is not made."""
    try:
        walked = walk(
            system,
            amounts,
            VIRTUAL_TABLE,
            mark="bets" if bets or bet_by_bet else None,
            smallest=smallest,
            byte_budget=byte_budget,
            progress=progress,
        )
    except (StateBudgetExceeded, NotComputable) as error:
        raise SessionLawRefused(error.args[0]) from None
    if walked.expected_bets is None:
        bound = walked.bounds["expected_bets"]
        raise SessionLawRefused(f"one session's expected bets are known only to lie below {bound:.3g}")
    law = _outcomes(walked, amounts, bets)
    profits = tuple(k for k, _ in law)
    expected_bets = walked.expected_bets
    return SessionLaw(
        profits=profits,
        probabilities=tuple(law.values()),
        bets=tuple(n for _, n in law) if bets else None,
        unit=CENT,
        expected_bets=expected_bets,
        bets_relative_error=walked.errors["expected_bets"] / expected_bets if expected_bets else 0.0,
        # Each final within the walk's rounding; the finals of one outcome summed by fsum, one rounding more.
        relative_error=walked.rounding_bound + UNIT_ROUNDOFF,
        missing=walked.open_mass,
        support=_support(system, walked, amounts, profits),
        states=walked.states,
    )


def _outcomes(walked: SystemWalk, amounts, bets: bool) -> dict[tuple[int, int | None], float]:
    """The walk's finals as (profit in cents, bets or None) -> probability,
    in order, each a correctly rounded sum of its finals. The lattice's
    profits are exact decimals; the module's are its float balances less the
    start, each a whole number of cents to a float's rounding."""
    initial = live_setup(*amounts[1:])[0]
    start = Fraction(initial) if walked.books == "module" else decimal_value(initial)
    base = cents(start)
    terms: dict[tuple[int, int | None], list[float]] = {}
    for final in walked.finals:
        key = (cents(start + final.profit) - base, final.mark if bets else None)
        terms.setdefault(key, []).append(final.probability)
    return {key: math.fsum(terms[key]) for key in sorted(terms)}


def _support(system: System, walked: SystemWalk, amounts, profits) -> tuple[int, int]:
    """In cents: a session ends at or above its floor, the loss limit below
    its start; every bet of a system that stops at the goal starts below it,
    so it ends below the goal plus the largest stake; Ascendra's sessions
    win at most one full run of its stop count. A walk that met every node
    and left nothing out lists every profit there is."""
    base_unit = amounts[0]
    _, goal, max_loss = live_setup(*amounts[1:])
    lowest = -cents(max_loss)
    if walked.complete and walked.open_mass == 0 and profits:
        return min(profits), max(profits)
    if system.stops_at_goal:
        highest = max(0, math.ceil(decimal_value(goal) * 100) + math.ceil(walked.largest_stake * 100))
    elif isinstance(system, Ascendra):
        # A full run's winnings, never built stake by stake: past what any balance can hold, no bound.
        run = run_winnings(base_unit, system.stop, 2**53)
        highest = 2**63 if run is None else cents(run)
    else:
        highest = 2**63
    return min((lowest, *profits)), max((highest, *profits))
