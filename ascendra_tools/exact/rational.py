"""The session walk of the compiled engine on exact rationals, for small
cases: the same run-start order and the session's rules (`rules`) on the
amounts, with Fraction probabilities. Chains that can go back up (la partage,
odd float rounding) have no finite exact walk here and are refused."""

from __future__ import annotations

import dataclasses
import heapq
from fractions import Fraction
from numbers import Real

from ascendra_tools.exact.rules import (
    OUTCOME_WORDS,
    Stakes,
    after_bet,
    after_win,
    after_zero,
    live_setup,
    outcome_word,
    plays_on,
)

__all__ = ["ExactFigures", "exact_figures"]

# Small cases only: Fractions of thousands of digits past this.
STATE_LIMIT = 20_000


@dataclasses.dataclass(frozen=True)
class ExactFigures:
    """One session's figures as exact fractions."""

    p_success: Fraction
    p_profit: Fraction
    p_stop: Fraction
    p_floor: Fraction
    outcomes: dict[str, Fraction]  # the live close's outcome words
    expected_profit: Fraction
    variance_profit: Fraction
    expected_bets: Fraction
    expected_wagered: Fraction
    final_balances: dict[Fraction, Fraction]  # final balance -> probability


def exact_figures(
    base_unit: Real,
    initial_balance: Real,
    goal: Real,
    max_loss: Real,
    stop: int,
    *,
    live: bool = False,
    p_win: Fraction = Fraction(18, 37),
    p_zero_back: Fraction = Fraction(0),
    max_stake: Real | None = None,
) -> ExactFigures:
    if live:
        initial_balance, goal, max_loss = live_setup(initial_balance, goal, max_loss)
    p_lose = 1 - p_win - p_zero_back
    floor = initial_balance - max_loss
    target = initial_balance + goal
    stake = Stakes(base_unit)
    limit = max_stake if live else None

    pending: dict[Real, Fraction] = {initial_balance: Fraction(1)}
    heap = [(-Fraction(initial_balance), initial_balance)]
    words = dict.fromkeys(OUTCOME_WORDS, Fraction(0))
    figures = dict(
        p_success=Fraction(0),
        p_profit=Fraction(0),
        p_stop=Fraction(0),
        p_floor=Fraction(0),
        bets=Fraction(0),
        wagered=Fraction(0),
    )
    finals: dict[Fraction, Fraction] = {}
    seen = 0

    def send(balance, mass, start):
        if mass == 0:
            return
        if not balance < start:
            raise ValueError(f"the session can come back to a balance of {balance} or more: no finite exact walk")
        if balance not in pending:
            pending[balance] = Fraction(0)
            heapq.heappush(heap, (-Fraction(balance), balance))
        pending[balance] += mass

    while heap:
        _, start = heapq.heappop(heap)
        mass = pending.pop(start)
        seen += 1
        if seen > STATE_LIMIT:
            raise ValueError(f"more than {STATE_LIMIT} run starts: too large for exact rationals")
        balance, wins, reach = start, 0, mass
        while plays_on(balance, wins, stake[wins], floor, stop, limit):
            bet = stake[wins]
            figures["bets"] += reach
            figures["wagered"] += reach * Fraction(bet)
            placed = after_bet(balance, bet, live=live)
            send(placed, reach * p_lose, start)
            if p_zero_back:
                send(after_zero(placed, bet), reach * p_zero_back, start)
            balance = after_win(placed, bet)
            reach *= p_win
            wins += 1
        if balance >= target:
            figures["p_success"] += reach
        if balance > initial_balance:
            figures["p_profit"] += reach
        figures["p_stop" if wins >= stop else "p_floor"] += reach
        words[outcome_word(balance, wins, stake[wins], floor, stop, initial_balance)] += reach
        key = Fraction(balance)
        finals[key] = finals.get(key, Fraction(0)) + reach

    initial = Fraction(initial_balance)
    mean = sum((p * (b - initial) for b, p in finals.items()), Fraction(0))
    variance = sum((p * (b - initial - mean) ** 2 for b, p in finals.items()), Fraction(0))
    return ExactFigures(
        p_success=figures["p_success"],
        p_profit=figures["p_profit"],
        p_stop=figures["p_stop"],
        p_floor=figures["p_floor"],
        outcomes=words,
        expected_profit=mean,
        variance_profit=variance,
        expected_bets=figures["bets"],
        expected_wagered=figures["wagered"],
        final_balances=dict(sorted(finals.items())),
    )
