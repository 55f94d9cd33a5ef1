"""D'Alembert: one unit (base stake) up after a loss, one down after a win,
never below one. The state is the stake j.

Potential: balance + j(j+1)/2 base stakes. A win on j > 1 gains j and lowers
the sum by j: kept, with j one lower (rank -j: the higher stake first). A
loss loses j and raises the sum by j + 1: one up; so does a win on 1 (the
stake stays), and a la partage zero (a loss for the progression) by what
comes back besides. Every bet keeps the potential or raises it: ascending,
one pass. (So no session comes back to a node: d'Alembert's chain has no
cycle, and each W-L pair gains a unit.)"""

from __future__ import annotations

from ascendra_tools.exact.systems.machine import System

__all__ = ["DAlembert"]


class DAlembert(System):
    name = "dalembert"
    rules = "one unit up after a loss, one down after a win, never below one unit"
    descending = False

    def first(self) -> int:
        return 1

    def stake(self, state: int) -> int:
        return state

    def after_win(self, state: int) -> int:
        return max(state - 1, 1)

    def after_loss(self, state: int) -> int:
        return state + 1

    def offset(self, state: int) -> int:
        return state * (state + 1) // 2

    def rank(self, state: int) -> int:
        return -state
