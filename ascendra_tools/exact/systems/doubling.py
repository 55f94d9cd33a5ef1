"""The doubling progressions: loss doubling (the Martingale) and the reverse
Martingale. The state is k, the losses (or wins) in a row; the stake is 2^k
base stakes.

The walk's potential is the run's start, the balance the run began from.
- Loss doubling: after k losses from a start s the balance is s - (2^k - 1),
  so offset(k) = 2^k - 1 gives the start back. A loss keeps it, with k one
  higher (rank k: the lower k first); a win puts the next run's start one
  base stake higher, and a la partage zero (a loss for the progression)
  puts it higher by what comes back. Every bet keeps the potential or
  raises it: ascending, one pass.
- Reverse Martingale: after k wins the balance is s + (2^k - 1), offset(k)
  = -(2^k - 1). A win keeps the start (rank k), a loss lowers it by one base
  stake: descending, one pass. A la partage zero on a stake of 2^k brings
  back about 2^(k-1), which raises the start when k >= 2: those carry to a
  further pass."""

from __future__ import annotations

from ascendra_tools.exact.systems.machine import System

__all__ = ["LossDoubling", "WinDoubling"]


class LossDoubling(System):
    name = "loss-doubling"
    rules = "double after a loss, back to one base stake after a win (the Martingale)"
    descending = False

    def first(self) -> int:
        return 0

    def stake(self, state: int) -> int:
        return 2**state

    def after_win(self, state: int) -> int:
        return 0

    def after_loss(self, state: int) -> int:
        return state + 1

    def offset(self, state: int) -> int:
        return 2**state - 1

    def rank(self, state: int) -> int:
        return state


class WinDoubling(System):
    name = "reverse-martingale"
    rules = "double after a win, back to one base stake after a loss; no stop count"
    descending = True

    def first(self) -> int:
        return 0

    def stake(self, state: int) -> int:
        return 2**state

    def after_win(self, state: int) -> int:
        return state + 1

    def after_loss(self, state: int) -> int:
        return 0

    def offset(self, state: int) -> int:
        return 1 - 2**state

    def rank(self, state: int) -> int:
        return state
