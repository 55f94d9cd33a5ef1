"""1-3-2-6: 1, 3, 2 and 6 units (base stakes) on consecutive wins; back to 1
after a loss, and after the fourth bet whatever it gave; the session goes on.
The state is the place p (0 to 3) in the cycle.

Potential: balance + c(p) base stakes with c = (0, -2, 8, 6), descending.
A win on 1 at p = 0 moves it by 1 - 2 = -1, a win on 2 by 2 + 6 - 8 = 0, a
win on 6 by 6 + 0 - 6 = 0; every loss lowers it (by 1, 1, 10, 12). Only the
win on 3 raises it (by 3 + 8 + 2). No choice does with less: every round
that comes back to a node passes the win on 3 (without it a round loses 1
or 2 units), so it needs a rising bet there, and that win is placed far
less often than the win on 1 that the rounds share as well. The two kept wins settle in order with ranks
(2, 0, 0, 1): p = 2 before 3, 3 before 0."""

from __future__ import annotations

from ascendra_tools.exact.systems.machine import System

__all__ = ["OneThreeTwoSix"]

STAKES = (1, 3, 2, 6)
_OFFSETS = (0, -2, 8, 6)
_RANKS = (2, 0, 0, 1)


class OneThreeTwoSix(System):
    name = "1-3-2-6"
    rules = "1, 3, 2 and 6 units on consecutive wins, back to 1 after a loss or after the fourth bet"

    def first(self) -> int:
        return 0

    def stake(self, state: int) -> int:
        return STAKES[state]

    def after_win(self, state: int) -> int:
        return (state + 1) % len(STAKES)

    def after_loss(self, state: int) -> int:
        return 0

    def offset(self, state: int) -> int:
        return _OFFSETS[state]

    def rank(self, state: int) -> int:
        return _RANKS[state]
