"""The session's rules, written once for the tool's Python: the stake
progression, how one bet is booked, when a session plays on, and the word
its close gives. The compiled engine walks the same rules; the books kept
beside the simulator and the reasons why a setting cannot play or cannot
reach the goal use these.

The arithmetic is the module's own, done with the same Python number
operations on the amounts as given (an int stays an int, a float an IEEE
double, rounding the built-in `round` to 2 places), so that every step lands
on the very value the module reaches."""

from __future__ import annotations

import dataclasses
import math
from fractions import Fraction
from numbers import Real

__all__ = [
    "OUTCOME_WORDS",
    "SIMULATOR",
    "Rules",
    "Stakes",
    "Wheel",
    "after_bet",
    "after_win",
    "after_zero",
    "goal_reason",
    "live_setup",
    "playability",
    "plays_on",
    "run_winnings",
    "simulator_wins",
    "table_reason",
]

# The words a live session's close gives, in the order the tool shows them.
OUTCOME_WORDS = ("Won", "Lost", "Table Limit", "Tied")


@dataclasses.dataclass(frozen=True)
class Wheel:
    """The wheel and the table's zero rule for an even-money bet."""

    zeros: int = 1  # 1: single zero (37 pockets), 2: double zero (38)
    la_partage: bool = False  # a 0 returns half of an even-money stake (00 does not)

    def __post_init__(self):
        if self.zeros not in (1, 2):
            raise ValueError(f"a wheel has 1 or 2 zeros, not {self.zeros}")

    @property
    def p_win(self) -> Fraction:
        return Fraction(18, 36 + self.zeros)

    @property
    def p_zero_back(self) -> Fraction:
        """A zero that returns half the stake: the one 0 pocket under la partage (00 loses it all)."""
        return Fraction(1, 36 + self.zeros) if self.la_partage else Fraction(0)

    @property
    def p_lose(self) -> Fraction:
        return 1 - self.p_win - self.p_zero_back

    @property
    def house_edge(self) -> Fraction:
        """Expected loss per unit staked on one even-money bet."""
        return 1 - 2 * self.p_win - self.p_zero_back / 2


@dataclasses.dataclass(frozen=True)
class Rules(Wheel):
    """The table a session is played at: the wheel, and the simulator's
    rules or a live table's (amounts and balances on cents, the table's
    largest stake `max_stake`, la partage)."""

    live: bool = False
    max_stake: Real | None = None  # the live table's limit; None: no limit (the simulator has none)

    def __post_init__(self):
        super().__post_init__()
        if self.la_partage and not self.live:
            raise ValueError("the simulator has no la partage rule: la partage needs live rules")

    @property
    def table_limit(self) -> Real | None:
        return self.max_stake if self.live else None


SIMULATOR = Rules()  # the simulator's single-zero wheel, no zero rule, no limit


def live_setup(initial_balance: Real, goal: Real, max_loss: Real) -> tuple[Real, Real, Real]:
    """The live setup's rounding of a session's amounts: each to cents, as
    the module's live setup rounds them (the base unit is rounded as a stake)."""
    return round(initial_balance, 2), round(goal, 2), round(max_loss, 2)


class Stakes:
    """The stake after k wins in a row: the base unit rounded to cents, then
    doubled and rounded again after every win; a loss goes back to stakes[0].
    Each is computed when asked for, none kept: a walk asks for the stakes
    its balances afford, a check for the first one past an amount, never for
    a whole run of a stop count that may be in the billions."""

    def __init__(self, base_unit: Real) -> None:
        self._first = round(base_unit, 2)

    def __getitem__(self, wins: int) -> Real:
        # Twice an amount on cents is on cents, so round(2 x, 2) is 2 x: for
        # a double too, as 2 x is the double nearest twice the cents value x
        # stands for. The stake after k wins is the first times 2^k, found
        # without the stakes before it.
        first = self._first
        if isinstance(first, float):
            try:
                return math.ldexp(first, wins)
            except OverflowError:  # round(2 x, 2) of the largest doubles is infinite, and stays so
                return math.copysign(math.inf, first)
        return first * 2**wins

    def first_above(self, amount: Real, within: int) -> int | None:
        """The wins after which the stake first passes `amount`, when that
        happens among the first `within` stakes; else None. A stake is at
        least a cent and twice the one before, so this asks for about
        log2(amount / 0.01) stakes (about 50 for any amount the tool takes)."""
        for wins in range(within):  # a lazy range: the loop ends at the first stake past the amount
            stake = self[wins]
            if stake > amount:
                return wins
            if not stake > 0 or stake == math.inf:  # no later stake is larger
                return None
        return None


def simulator_wins(number: int) -> bool:
    """The simulator always bets on 1-18."""
    return 1 <= number <= 18


def after_bet(balance: Real, stake: Real, *, live: bool = False) -> Real:
    """The balance once a stake is placed; live play rounds it to cents."""
    return round(balance - stake, 2) if live else balance - stake


def after_win(placed: Real, stake: Real) -> Real:
    """A win brings back twice the stake; the balance is rounded to cents."""
    return round(placed + 2 * stake, 2)


def after_zero(placed: Real, stake: Real) -> Real:
    """La partage: a zero brings back half the stake, rounded to cents."""
    return placed + round(stake / 2, 2)


def plays_on(balance: Real, wins: int, stake: Real, floor: Real, stop: int, max_stake: Real | None = None) -> bool:
    """The loop's test, in its order: the stake affordable above the floor,
    fewer wins than the stop count, and (live, with a limit) the stake within
    the table's largest."""
    if not balance >= floor + stake:
        return False
    if not wins < stop:
        return False
    return max_stake is None or stake <= max_stake


def run_winnings(base_unit: Real, stop: int, below: Real) -> Real | None:
    """What a first run of `stop` wins brings, b + 2b + ... = b (2^stop - 1)
    with b the base unit rounded to cents (more than 0), when that is below
    `below`; None when it is not. The run is never built: its total passes
    `below` within about log2(below / b) wins (about 50 for any amount the
    tool takes)."""
    b = Stakes(base_unit)[0]
    if not b > 0:
        raise ValueError(f"a run's stakes grow from a first stake above 0, not {b}")
    total = b * 0
    for wins in range(1, stop + 1):  # a lazy range: the loop ends once the total passes
        try:
            total = b * (2**wins - 1)
        except OverflowError:  # a float total past the largest double passes any amount
            return None
        if not total < below:
            return None
    return total


def table_reason(base_unit: Real, stop: int, max_stake: Real | None, max_loss: Real | None = None) -> str | None:
    """Why a base unit and stop count cannot play at the table, or None: a
    stop count below 1 or a first stake above the loss limit (no bet is
    placed), or a stake of a full run, b x 2^k for k below the stop count,
    above the table limit (the first such one is named)."""
    stakes = Stakes(base_unit)
    b = stakes[0]
    if stop < 1:
        return "a stop count below 1 places no bet"
    if max_loss is not None and b > max_loss:
        return f"the first stake {b} is more than the loss limit {max_loss}: no bet is placed"
    if max_stake is not None:
        wins = stakes.first_above(max_stake, stop)
        if wins is not None:
            return f"the stake {stakes[wins]} after {wins} wins is above the table limit {max_stake}"
    return None


def goal_reason(base_unit: Real, goal: Real, stop: int) -> str | None:
    """Why a session that plays cannot reach the goal, or None: the goal
    above what a full run wins, b x (2^stop - 1)."""
    total = run_winnings(base_unit, stop, goal)
    if total is not None:
        return f"the goal {goal} is above what {stop} wins in a row bring, {total}"
    return None


def playability(base_unit: Real, goal: Real, stop: int, max_stake: Real | None) -> str | None:
    """Why a base unit and stop count cannot play at the table or cannot
    reach the goal, or None (the first of `table_reason` and `goal_reason`)."""
    return table_reason(base_unit, stop, max_stake) or goal_reason(base_unit, goal, stop)
