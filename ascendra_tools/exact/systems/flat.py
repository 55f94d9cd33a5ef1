"""Flat betting: one base stake every spin.

Its one state leaves the walk nothing but the balance to order by, and the
walk goes round: a win moves it one stake up, a loss one down. The wheel
favours the house, so more mass moves down than up: `descending` settles
every loss in the pass and carries only the wins to the next."""

from __future__ import annotations

from ascendra_tools.exact.systems.machine import System

__all__ = ["Flat"]


class Flat(System):
    name = "flat"
    rules = "one base stake every spin"

    def first(self) -> int:
        return 0

    def stake(self, state: int) -> int:
        return 1

    def after_win(self, state: int) -> int:
        return 0

    def after_loss(self, state: int) -> int:
        return 0
