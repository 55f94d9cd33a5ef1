"""Labouchere (the cancellation system): a line of numbers of units (base
stakes), 1, 2, 3, 4 by default. The stake is the first number plus the last
(the one number, when one is left); a win crosses both out, a loss writes
the stake at the end of the line, and the session ends when the line is
empty. The state is the line.

Every win gains what it crosses out and every loss loses what it writes, so
the profit is what the line has lost: (first line's sum - line's sum) base
stakes, one balance per state (`balance_follows_state`). A la partage zero
leaves the line as it is (the player takes back half the stake and writes
nothing): the balance then lies below what the line says, never above it,
so a line whose sum is d above the first's is at least d base stakes below
the first balance (`drawdown`), which keeps the lines a session can reach
finite however small their stakes.

The chain goes round (the line 3 becomes 3 3 after a loss, 3 3 6 after
another, 3 again after a win), so some bets must carry to a further pass.
On such a round the losses are twice the wins (a loss writes one number, a
win crosses out two), so the potential is the balance, descending: every
loss settles in the pass, every win carries."""

from __future__ import annotations

from ascendra_tools.exact.systems.machine import System

__all__ = ["DEFAULT_LINE", "Labouchere"]

DEFAULT_LINE = (1, 2, 3, 4)


class Labouchere(System):
    name = "labouchere"
    rules = (
        "a line of units, 1,2,3,4 (--line): stake first + last; a win crosses both out, "
        "a loss adds the stake; ends when the line is empty"
    )
    balance_follows_state = True

    def __init__(self, line: tuple[int, ...] = DEFAULT_LINE) -> None:
        self.line = tuple(line)
        self._sum = sum(self.line)

    def first(self) -> tuple[int, ...]:
        return self.line

    def stake(self, state: tuple[int, ...]) -> int:
        if not state:
            return 1  # never placed: the session has ended; the table gives every state a stake
        return state[0] + state[-1] if len(state) > 1 else state[0]

    def after_win(self, state: tuple[int, ...]) -> tuple[int, ...]:
        return state[1:-1]

    def after_loss(self, state: tuple[int, ...]) -> tuple[int, ...]:
        return (*state, self.stake(state))

    def after_zero(self, state: tuple[int, ...]) -> tuple[int, ...]:
        return state

    def ends(self, state: tuple[int, ...]) -> bool:
        return not state

    def drawdown(self, state: tuple[int, ...]) -> int:
        return max(sum(state) - self._sum, 0)
