"""The session's rules, written once for the tool's Python: the stake
progression, how one bet is booked, when a session plays on, and the word
its close gives. The compiled engine walks the same rules; the Fraction walk
(`rational`), the books kept beside the simulator and the reasons why a
setting cannot play or cannot reach the goal all use these.

The arithmetic is the module's own, done with the same Python number
operations on the amounts as given (an int stays an int, a float an IEEE
double, rounding the built-in `round` to 2 places), so that every step lands
on the very value the module reaches."""

from __future__ import annotations

from numbers import Real

__all__ = [
    "OUTCOME_WORDS",
    "Stakes",
    "after_bet",
    "after_win",
    "after_zero",
    "best_run",
    "goal_reason",
    "outcome_word",
    "playability",
    "plays_on",
    "simulator_wins",
    "table_reason",
]

# The words a live session's close gives, in the order the tool shows them.
OUTCOME_WORDS = ("Won", "Lost", "Table Limit", "Tied")


class Stakes:
    """The stake after k wins in a row: the base unit rounded to cents, then
    doubled and rounded again after every win; a loss goes back to stakes[0]."""

    def __init__(self, base_unit: Real) -> None:
        self._values = [round(base_unit, 2)]

    def __getitem__(self, wins: int) -> Real:
        while len(self._values) <= wins:
            self._values.append(round(2 * self._values[-1], 2))
        return self._values[wins]

    def run(self, length: int) -> list:
        """The stakes of a run of `length` wins (at least the first)."""
        return [self[wins] for wins in range(max(length, 1))]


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


def outcome_word(balance: Real, wins: int, stake: Real, floor: Real, stop: int, initial_balance: Real) -> str:
    """The close's word for a session that ended at `balance` after `wins`
    wins in a row, its next stake `stake`."""
    if wins >= stop:
        return "Won"
    if balance - stake < floor and balance != initial_balance:
        return "Lost"
    if balance == initial_balance:
        return "Tied"
    return "Table Limit"


def best_run(base_unit: Real, stop: int) -> Real:
    """The most a session can win: a first run of `stop` wins, b + 2b + ...
    (every earlier run that ended in a loss cost one base stake)."""
    return sum(Stakes(base_unit).run(stop))


def table_reason(base_unit: Real, stop: int, max_stake: Real | None, max_loss: Real | None = None) -> str | None:
    """Why a base unit and stop count cannot play at the table, or None: a
    stop count below 1 or a first stake above the loss limit (no bet is
    placed), or the last stake of a full run, b x 2^(stop-1), above the
    table limit."""
    b = round(base_unit, 2)
    if stop < 1:
        return "a stop count below 1 places no bet"
    if max_loss is not None and b > max_loss:
        return f"the first stake {b} is more than the loss limit {max_loss}: no bet is placed"
    if max_stake is not None and b * 2 ** (stop - 1) > max_stake:
        return f"the stake {b * 2 ** (stop - 1)} after {stop - 1} wins is above the table limit {max_stake}"
    return None


def goal_reason(base_unit: Real, goal: Real, stop: int) -> str | None:
    """Why a session that plays cannot reach the goal, or None: the goal
    above what a full run wins, b x (2^stop - 1)."""
    b = round(base_unit, 2)
    if goal > b * (2**stop - 1):
        return f"the goal {goal} is above what {stop} wins in a row bring, {b * (2**stop - 1)}"
    return None


def playability(base_unit: Real, goal: Real, stop: int, max_stake: Real | None) -> str | None:
    """Why a base unit and stop count cannot play at the table or cannot
    reach the goal, or None (the first of `table_reason` and `goal_reason`)."""
    return table_reason(base_unit, stop, max_stake) or goal_reason(base_unit, goal, stop)
