"""D'Alembert: one unit (base stake) up after a loss, one down after a win,
never below one. The state is the stake j.

Potential: balance + j(j+1)/2 base stakes. A win on j > 1 gains j and lowers
the sum by j: kept, with j one lower (rank -j: the higher stake first). A
loss loses j and raises the sum by j + 1: one up; so does a win on 1 (the
stake stays), and a la partage zero (a loss for the progression) by what
comes back besides. Every bet keeps the potential or raises it: ascending,
one pass. (So no session comes back to a node: d'Alembert's chain has no
cycle, and each W-L pair gains a unit.)

How many nodes a session bets at, at least (`least_nodes`), in base stakes
from the initial balance, the floor at -room and the goal at g: at stake 1
every balance from 0 up to g - 1 (wins at one unit); at stake k + 1 the
balance low_k - k a loss from the lowest at stake k leads to, or 2k + 3 -
room if that is higher, and every balance from there up to g - 1: a loss
and a win at stake k + 1 come back to it one unit up, the loss's balance
still affording stake k + 2 (within the table's limit). A balance at stake
k + 1 is reached so from stake k while low_(k+1) + k is short of the goal."""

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

    def least_nodes(self, room: int, goal: int | None, stake_limit: int | None, enough: int) -> int:
        if goal is None or goal < 1 or room < 1 or (stake_limit is not None and stake_limit < 1):
            return 0
        total, low, stake = goal, 0, 1  # stake 1: balances 0 .. goal - 1
        while (stake_limit is None or stake + 2 <= stake_limit) and total <= enough:
            low = max(low - stake, 2 * stake + 3 - room)
            if low + stake > goal - 1:
                break
            stake += 1
            total += goal - low
        return total

    def offset(self, state: int) -> int:
        return state * (state + 1) // 2

    def rank(self, state: int) -> int:
        return -state
