"""Ascendra played by a player who quits as soon as the goal is reached: the
module's stakes and books (`rules`), and one more test before every bet, the
balance already at or above initial balance + goal. The module's sessions do
not do this: they play past the goal until the stop count or the floor.

Like the baselines, this player is priced on the amounts as typed (a float by
its decimal text, the first stake the module's, rounded to cents): in the
module's float arithmetic a run start a few ulps off another would be walked
as a state of its own, and a table books cents exactly.

A loss ends every run one base stake below its start, so run starts only go
down and each is walked once, highest first, as the engine walks them. The
probabilities are Decimals (the baselines' digits, no underflow) or,
with `exact`, Fractions. La partage can raise a run start again after a zero
and is not walked here (the compiled engine's sweeps would be the place)."""

from __future__ import annotations

import decimal
import heapq
from decimal import Decimal
from fractions import Fraction
from numbers import Real

from ascendra_tools.exact.baselines import (
    SIMULATOR,
    STATE_LIMIT,
    NotComputed,
    Outcome,
    Strategy,
    Table,
    decimal_context,
    decimal_value,
    figures_of,
    strategy_of,
    with_exact,
)
from ascendra_tools.exact.rules import Stakes, after_bet, after_win, live_setup, plays_on

__all__ = ["quit_at_goal", "quit_at_goal_line"]

NAME = "ascendra-quit-at-goal"


def quit_at_goal(
    base_unit: Real,
    initial_balance: Real,
    goal: Real,
    max_loss: Real,
    stop: int,
    *,
    table: Table = SIMULATOR,
    live: bool = False,
    exact: bool = False,
) -> Outcome:
    """The session's final-profit distribution, expected bets and amount
    wagered. `live` books as live play does (amounts and balances rounded to
    cents, the table's limit ending the session); otherwise the simulator's
    rules on `table`'s wheel."""
    if table.p_zero_back:
        raise NotComputed("quitting at the goal under la partage: a zero can raise a run start again; not walked here")
    if any(isinstance(amount, float) for amount in (base_unit, initial_balance, goal, max_loss)):
        base_unit = decimal_value(round(base_unit, 2))
        initial_balance, goal, max_loss = (decimal_value(a) for a in (initial_balance, goal, max_loss))
    if live:
        initial_balance, goal, max_loss = live_setup(initial_balance, goal, max_loss)
    zero, one = (Fraction(0), Fraction(1)) if exact else (Decimal(0), Decimal(1))

    def of(value: Fraction):
        return value if exact else Decimal(value.numerator) / Decimal(value.denominator)

    p_win, p_lose = of(table.p_win), of(table.p_lose)
    floor, target = initial_balance - max_loss, initial_balance + goal
    stake = Stakes(base_unit)
    limit = table.max_stake if live else None
    first = stake[0]
    starts = int(max_loss / first) + 1 if first > 0 else 1  # each loss takes a run start one stake lower
    if starts * max(stop, 1) > STATE_LIMIT:
        raise NotComputed(
            f"quitting at the goal needs about {starts:,} run starts of up to {stop} bets, "
            f"more than {STATE_LIMIT:,} states"
        )
    cap = 2 * starts + 1000  # rounding balances with more than two places to cents may split a few
    pending = {initial_balance: one}
    heap = [-initial_balance]
    finals: dict[Fraction, object] = {}
    bets = wagered = reached = zero
    initial = Fraction(initial_balance)
    walked = 0
    while heap:
        start = -heapq.heappop(heap)
        mass = pending.pop(start)
        walked += 1
        if walked > cap:
            raise NotComputed(f"quitting at the goal meets more than {cap:,} run starts: rounding to cents splits them")
        balance, wins, reach = start, 0, mass
        while balance < target and plays_on(balance, wins, stake[wins], floor, stop, limit):
            bet = stake[wins]
            bets += reach
            wagered += reach * of(Fraction(bet))
            placed = after_bet(balance, bet, live=live)
            if not placed < start:
                raise NotComputed(f"a loss leaves {placed}, not below the run's start {start}: no walk in order")
            if placed not in pending:
                pending[placed] = zero
                heapq.heappush(heap, -placed)
            pending[placed] += reach * p_lose
            balance = after_win(placed, bet)
            reach *= p_win
            wins += 1
        if balance >= target:
            reached += reach
        key = Fraction(balance) - initial
        finals[key] = finals.get(key, zero) + reach
    # The goal is judged as the module judges it, on its own sum initial + goal.
    return Outcome(finals, bets, wagered, Fraction(goal), p_goal=reached)


def quit_at_goal_line(
    base_unit, initial_balance, goal, max_loss, stop, *, table: Table = SIMULATOR, live: bool = False, exact=False
) -> Strategy:
    """The comparison's line for this way of playing, or why it has none."""
    try:
        with decimal.localcontext(decimal_context()):
            outcome = quit_at_goal(base_unit, initial_balance, goal, max_loss, stop, table=table, live=live)
            line = strategy_of(NAME, *figures_of(outcome))
        if exact:
            fractions, _ = figures_of(
                quit_at_goal(base_unit, initial_balance, goal, max_loss, stop, table=table, live=live, exact=True)
            )
            line = with_exact(line, fractions)
        return line
    except NotComputed as error:
        return Strategy(NAME, reason=str(error.args[0]))
