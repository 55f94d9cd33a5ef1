"""Bold play: stake whatever reaches the goal with one win, or everything
left above the floor (the walk works the stake out from the balance). It is
the best any system does for reaching a goal on a house-favoured wheel.

One state, so the walk orders by the balance alone. Below half way a win
doubles the distance above the floor and a loss ends at it; above half way a
win ends at the goal and a loss moves down. Balances can come round again
(the orbit y -> 2y mod L), so some bets must carry: `descending` carries the
wins below half way (18 of 37) rather than the losses above it (19 of 37)."""

from __future__ import annotations

from ascendra_tools.exact.systems.machine import System

__all__ = ["Bold"]


class Bold(System):
    name = "bold"
    rules = "stake whatever reaches the goal with one win, or all that is left above the floor"
    bold = True

    def first(self) -> int:
        return 0

    def after_win(self, state: int) -> int:
        return 0

    def after_loss(self, state: int) -> int:
        return 0
