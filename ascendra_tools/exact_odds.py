"""The exact odds of one simulated Ascendra session.

A simulated session is a Markov chain: what happens next depends only on the
balance and on the number of wins in a row (the stake follows from the
latter). This module walks every state that a session can reach, keyed by the
exact value the simulator would hold, and solves the chain backwards with
rational arithmetic, so the answer is the probability that the 10000-session
estimate approximates, not another estimate.

The state arithmetic is the simulator's own, done with the same Python number
operations on the amounts as given (an int stays an int, floats are IEEE
doubles, rounding is the built-in `round` with 2 digits), so that every
rounding step lands on the very value the simulator reaches.
"""

from __future__ import annotations

import dataclasses
from fractions import Fraction
from numbers import Real

__all__ = ["WHEEL_WIN", "SessionOdds", "TooManyStates", "session_odds"]

# The simulator bets on 1-18: 18 winning numbers of the wheel's 37.
WHEEL_WIN = Fraction(18, 37)

# Generous for every realistic amount set (a few thousand states), and small
# enough to fail in seconds rather than fill the memory.
DEFAULT_STATE_LIMIT = 300_000


class TooManyStates(ValueError):
    """The amounts allow more session states than the limit."""


@dataclasses.dataclass(frozen=True)
class SessionOdds:
    success: Fraction  # P(final balance >= initial balance + goal)
    expected_profit: Fraction  # E(final balance) - initial balance, exact
    expected_spins: Fraction  # E(number of bets placed)
    states: int  # session states that can be reached

    @property
    def success_percent(self) -> Fraction:
        return self.success * 100


def session_odds(base_unit: Real, initial_balance: Real, goal: Real, max_loss: Real, stop: int, *,
                 win: Fraction = WHEEL_WIN, state_limit: int = DEFAULT_STATE_LIMIT) -> SessionOdds:
    """Exact odds of one session of the simulator with these amounts and
    stop-wins count, on a wheel whose bet wins with probability `win`."""
    win = Fraction(win)
    if not 0 <= win <= 1:
        raise ValueError(f"win probability {win} is not between 0 and 1")
    stakes = [round(base_unit, 2)]  # stakes[k]: the stake after k wins in a row

    def stake(wins: int) -> Real:
        while len(stakes) <= wins:
            stakes.append(round(2 * stakes[-1], 2))
        return stakes[wins]

    def plays_on(balance: Real, wins: int) -> bool:
        # The simulator's loop test, in its order: affordability, then stop-wins.
        return balance >= (initial_balance - max_loss) + stake(wins) and wins < stop

    def settle(balance: Real, wins: int) -> tuple[tuple[Real, int], tuple[Real, int]]:
        bet = stake(wins)
        after_bet = balance - bet
        won = (round(after_bet + 2 * bet, 2), wins + 1)
        lost = (after_bet, 0)
        return won, lost

    # Every path probability is a product of win = a/c and lose = (c-a)/c, so
    # a state whose longest continuation has h bets holds its values over c**h
    # (and balances over a power of two): integer numerators, combined without
    # the gcd that each Fraction operation would take on numbers of thousands
    # of digits, and turned into Fractions once at the end.
    a, c = win.numerator, win.denominator
    b = c - a
    powers = [1]  # powers[n] = c**n, shared by every state of this call

    def power(exponent: int) -> int:
        while len(powers) <= exponent:
            powers.append(powers[-1] * c)
        return powers[exponent]

    solved: dict[tuple[Real, int], _Value] = {}
    opened: set[tuple[Real, int]] = set()
    start = (initial_balance, 0)
    pending = [start]
    while pending:
        state = pending[-1]
        if state in solved:
            pending.pop()
            continue
        balance, wins = state
        if not plays_on(balance, wins):
            solved[state] = _Value.terminal(balance, balance >= initial_balance + goal)
            pending.pop()
            continue
        won, lost = settle(balance, wins)
        unsolved = [child for child in (won, lost) if child not in solved]
        if unsolved:
            if state in opened:
                # A state that leads back to itself: a stake that rounds to
                # nothing or less never ends the session by its balance.
                raise ValueError(f"the session can return to a balance of {balance} with {wins} wins in a row "
                                 "and need not end; the exact odds need a stake that rounds to more than 0")
            opened.add(state)
            if len(opened) + len(solved) > state_limit:
                raise TooManyStates(f"more than {state_limit} session states")
            pending.extend(unsolved)
            continue
        solved[state] = _Value.mix(a, solved[won], b, solved[lost], power)
        pending.pop()

    value = solved[start]
    scale = power(value.height)
    return SessionOdds(success=Fraction(value.success, scale),
                       expected_profit=Fraction(value.balance, scale << value.shift) - Fraction(initial_balance),
                       expected_spins=Fraction(value.bets, scale),
                       states=len(solved))


@dataclasses.dataclass(frozen=True, slots=True)
class _Value:
    """A state's values over c**height: the success probability, the expected
    final balance (over a further 2**shift) and the expected number of bets."""
    height: int
    success: int
    balance: int
    shift: int
    bets: int

    @staticmethod
    def terminal(balance: Real, success: bool) -> _Value:
        exact = Fraction(balance)  # an int's or a float's exact value: over a power of two
        shift = exact.denominator.bit_length() - 1
        if exact.denominator != 1 << shift:
            raise TypeError(f"balance {balance!r} is neither an int nor a float")
        return _Value(height=0, success=int(success), balance=exact.numerator, shift=shift, bets=0)

    @staticmethod
    def mix(a: int, won: _Value, b: int, lost: _Value, power) -> _Value:
        """The state that goes to `won` with probability a/c, else to `lost`
        (`power(n)` is c**n)."""
        height = 1 + max(won.height, lost.height)
        shift = max(won.shift, lost.shift)
        # Bring each child over c**(height - 1) and the common power of two.
        won_scale = a * power(height - 1 - won.height)
        lost_scale = b * power(height - 1 - lost.height)
        return _Value(
            height=height,
            success=won_scale * won.success + lost_scale * lost.success,
            balance=((won_scale * won.balance) << (shift - won.shift))
            + ((lost_scale * lost.balance) << (shift - lost.shift)),
            shift=shift,
            bets=power(height) + won_scale * won.bets + lost_scale * lost.bets,
        )
