"""How long one session lasts, how deep it dips and how high it stakes: the
laws of its bets, of the largest stake placed and of the lowest balance
reached, under the simulator's rules or a live table's. Each law is its own
walk of Ascendra's system on the one exact walk (`walk.walk` with that
mark), so each has its own table, its own open mass and its own bounds.

The bets' tail is followed only as far as a printed figure needs: its mean,
standard deviation and quantiles need no more than the walk's first
threshold, and P(more than N bets), asked for one N, is walked again down
to where that value lies (to 1e-300) only when the first walk left it a
bound. Below 1e-300 it is a bound, never a rounded-down value."""

from __future__ import annotations

import dataclasses
import math
from collections.abc import Callable
from numbers import Real

from ascendra_tools.exact import systems
from ascendra_tools.exact.rules import SIMULATOR, Rules
from ascendra_tools.exact.walk import DEFAULT_BYTE_BUDGET, Spread, StateBudgetExceeded, SystemWalk, estimate, walk

__all__ = ["SessionLength", "Spread", "session_length"]

# The smallest P(more than N bets) the walk gives as a value; below, a bound.
SMALLEST = 1e-300
# The three walks, one per law.
MARKS = ("peak", "low", "bets")
LAWS = {"bets": "the bets", "peak": "the largest stake", "low": "the lowest balance"}


@dataclasses.dataclass(frozen=True)
class SessionLength:
    """A session's length in bets, its largest stake (0 when no bet is
    placed) and its lowest balance after any spin (the initial one
    included), each from its own walk."""

    walks: dict[str, SystemWalk]  # by mark: "bets", "peak", "low"
    # The module books ints (every amount an int, no la partage): so are its stakes and balances.
    whole: bool = False

    @property
    def bets(self) -> Spread:
        return _in(self.walks["bets"].spread(), int)

    @property
    def peak_stake(self) -> Spread:
        return _in(self.walks["peak"].spread(), self._amount)

    @property
    def lowest_balance(self) -> Spread:
        return _in(self.walks["low"].spread(), self._amount)

    @property
    def bets_law(self) -> tuple[tuple[int, float], ...]:
        return tuple((n, float(p)) for n, p in self.walks["bets"].law())

    @property
    def peak_law(self) -> tuple[tuple[Real, float], ...]:
        return tuple((self._amount(v), float(p)) for v, p in self.walks["peak"].law())

    @property
    def lowest_law(self) -> tuple[tuple[Real, float], ...]:
        return tuple((self._amount(v), float(p)) for v, p in self.walks["low"].law())

    def _amount(self, value) -> Real:
        """A stake or balance as the module holds it: an int, or a double
        (whose Fraction turns back into that double)."""
        return int(value) if self.whole else float(value)

    def p_more_than(self, bets: int) -> tuple[float | None, float]:
        """P(more than `bets` bets): the value (None when not good to 1e-9) and its upper bound."""
        return self.walks["bets"].p_more_than(bets)


def _in(spread: Spread, kind) -> Spread:
    """The spread with its quantiles, values of the law, in the law's own kind."""
    quantiles = {q: None if v is None else kind(v) for q, v in spread.quantiles.items()}
    return dataclasses.replace(spread, quantiles=quantiles)


def session_length(
    amounts: tuple[Real, Real, Real, Real],
    stop: int,
    rules: Rules = SIMULATOR,
    *,
    max_bets: int | None = None,
    progress: Callable[[int, int], object] | None = None,
) -> SessionLength:
    """The three laws of one Ascendra session with `amounts` (base unit,
    initial balance, goal, loss limit) at the table `rules`; with
    `max_bets`, the bets' law deep enough for P(more than max_bets bets).
    StateBudgetExceeded or NotComputable (from the walk) when a law cannot
    be walked; one whose estimate passes the budget is refused before any walk."""
    system = systems.system("ascendra", stop=stop)
    for mark in MARKS:  # every law's estimate before any walk: a refusal costs no walk
        states, needed = estimate(system, amounts, rules, mark=mark, smallest=0.0)
        if needed > DEFAULT_BYTE_BUDGET:
            raise StateBudgetExceeded(
                f"the law of {LAWS[mark]} needs about {states:,} states (about {needed >> 20:,} MiB), "
                "more than the exact walk's memory budget",
                states,
                needed,
            )
    walks = {}
    for mark in MARKS:
        # Without --max-bets no printed figure needs the bets' tail past the first threshold.
        walks[mark] = walk(system, amounts, rules, mark=mark, smallest=0.0, progress=progress)
    if max_bets is not None:
        walks["bets"] = _deep_enough(walks["bets"], system, amounts, rules, max_bets, progress)
    # A la partage zero gives back round(stake / 2, 2), a float: only then do int books leave the ints.
    whole = all(isinstance(a, int) for a in amounts) and not rules.la_partage
    return SessionLength(walks, whole=whole)


def _deep_enough(shallow: SystemWalk, system, amounts, rules: Rules, max_bets: int, progress) -> SystemWalk:
    """The bets' walk again, its tail followed down to where P(more than
    max_bets) lies, when the first walk gives it only as a bound above
    1e-300; a deeper walk past the budget leaves the first one's bound."""
    value, bound = shallow.p_more_than(max_bets)
    if value is not None or bound < SMALLEST:
        return shallow
    # What the first walk's table holds beyond max_bets is at most the value: walk to half of it.
    listed = math.fsum(float(p) for n, p in shallow.law() if n > max_bets)
    smallest = max(SMALLEST, listed / 2)
    try:
        return walk(system, amounts, rules, mark="bets", smallest=smallest, progress=progress)
    except StateBudgetExceeded:
        return shallow
