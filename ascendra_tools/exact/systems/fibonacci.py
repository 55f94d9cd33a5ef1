"""Fibonacci: stakes along the sequence F = 1, 1, 2, 3, 5, 8, ... units (base
stakes), one step up after a loss, two down after a win, never below the
first. The state is the step i; the stake F(i).

Potential: balance + F(i+1) base stakes. A loss loses F(i) and raises the
term by F(i+2) - F(i+1) = F(i): kept. A win on i >= 2 gains F(i) and lowers
the term by F(i+1) - F(i-1) = F(i): kept; so is a win on step 1 (back to
0), and a win on step 0 raises it by one; a la partage zero (a loss for the
progression) raises it by what comes back. Ascending. Within a potential
the chain goes round (loss, win, loss comes back to the node it left), so
some bets must carry to a further pass: rank i carries the wins, which are
half as many as the losses on those rounds."""

from __future__ import annotations

from ascendra_tools.exact.systems.machine import System

__all__ = ["Fibonacci", "fibonacci_number"]

_NUMBERS = [1, 1]


def fibonacci_number(step: int) -> int:
    """F(step): 1, 1, 2, 3, 5, ... from step 0."""
    while len(_NUMBERS) <= step:
        _NUMBERS.append(_NUMBERS[-1] + _NUMBERS[-2])
    return _NUMBERS[step]


class Fibonacci(System):
    name = "fibonacci"
    rules = "stakes along 1, 1, 2, 3, 5, ... units: one step up after a loss, two down after a win"
    descending = False

    def first(self) -> int:
        return 0

    def stake(self, state: int) -> int:
        return fibonacci_number(state)

    def after_win(self, state: int) -> int:
        return max(state - 2, 0)

    def after_loss(self, state: int) -> int:
        return state + 1

    def offset(self, state: int) -> int:
        return fibonacci_number(state + 1)

    def rank(self, state: int) -> int:
        return state
