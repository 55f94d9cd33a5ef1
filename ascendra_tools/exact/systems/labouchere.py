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
the first balance (`drawdown`, and `below_start` with d of either sign),
which keeps the lines a session can reach finite however small their
stakes.

The chain goes round (the line 3 becomes 3 3 after a loss, 3 3 6 after
another, 3 again after a win), so some bets must carry to a further pass.
On such a round the losses are twice the wins (a loss writes one number, a
win crosses out two), so the potential is the balance, descending: every
loss settles in the pass, every win carries.

How many lines a session bets at, at least (`least_nodes`), for a line
1, 2, ..., n (n >= 2): the lines reached by k_1 losses and a win, then
k_j losses and a win for j = 2 .. M, then c losses. After the first round
the line is 2, ..., n + k_1 - 1, one unit apart; while it starts with
what the first rounds left of that run, round j stakes from j, and its
losses write z + j, z + 2j, ... (z the last number), its win crossing out
j and the last: each round leaves the numbers it wrote but its last, j
apart. So a line that still starts with the run (M <= n + k_1 - 3) reads
its M (its first number, less one), its k_1 (the run's length) and every
k_j and c (the lengths of the stretches j apart, j rising) back: these
lines are all different, and each is at one balance, initial + (first
line's sum - its sum) base stakes, without a zero. They are counted by
rounds, the lines of a round merged by (k_1, last number, sum) with the
last two rounded up to a grid: a line with a larger last number or sum
affords no more rounds, so the count stays below the true one; the goal
is kept out by what the run alone still holds. A few thousand merged
lines are enough to pass any budget the walk has."""

from __future__ import annotations

import math

from ascendra_tools.exact.systems.machine import System

__all__ = ["DEFAULT_LINE", "Labouchere"]

DEFAULT_LINE = (1, 2, 3, 4)
COUNT_WORK = 2000  # merged lines the count of `least_nodes` goes through, at most (a few milliseconds)
GRID = 64  # the grid the count rounds the last number and the sum to: room / GRID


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

    def below_start(self, state: tuple[int, ...]) -> int:
        return sum(state) - self._sum

    def least_nodes(self, room: int, goal: int | None, stake_limit: int | None, enough: int) -> int:
        n = len(self.line)
        if n < 2 or self.line != tuple(range(1, n + 1)) or (goal is not None and goal < 1):
            return 0
        return _Count(n, room, goal, stake_limit, enough).total()


class _Count:
    """The lines of `Labouchere.least_nodes`, counted round by round."""

    def __init__(self, n: int, room: int, goal: int | None, stake_limit: int | None, enough: int) -> None:
        self.n, self.room, self.goal, self.limit, self.enough = n, room, goal, stake_limit, enough
        self.first_sum = n * (n + 1) // 2
        self.grid = max(1, room // GRID)

    def bets(self, first: int, last: int, total: int) -> bool:
        """A line from `first` to `last` summing to `total` bets: its stake
        within the room (and the table's limit)."""
        stake = first + last
        return stake + total - self.first_sum <= self.room and (self.limit is None or stake <= self.limit)

    def losses(self, first: int, last: int, total: int) -> int:
        """The lines that bet from here on losses alone: this one and those it writes."""
        count = 0
        while self.bets(first, last, total):
            count += 1
            total += first + last
            last += first
        return count

    def up(self, value: int) -> int:
        return -(-value // self.grid) * self.grid

    def total(self) -> int:
        n = self.n
        count = self.losses(1, n, self.first_sum)  # no round yet: 1, 2, ..., n + c
        k = max(1, round(0.45 * math.sqrt(self.room)))  # the first round's losses: a long run, room for more
        last, total = n, self.first_sum
        for _ in range(k):
            if not self.bets(1, last, total):
                return count
            total += 1 + last
            last += 1
        if not self.bets(1, last, total) or n + k - 3 < 1:
            return count
        rounds = {(k, self.up(last - 1), self.up(total - 1 - last)): 1}  # its win: 2, ..., n + k - 1
        return self.rounds(rounds, count)

    def rounds(self, lines: dict, count: int) -> int:
        work, j = 0, 1
        while lines:
            following: dict = {}
            for (k, last, total), ways in lines.items():
                work += 1
                c = self.losses(j + 1, last, total)
                count += ways * c
                if count > self.enough or work > COUNT_WORK:
                    return count
                if c and j + 1 <= self.n + k - 3 and self.short_of_goal(j, k):
                    self.round(j + 1, k, last, total, ways, following)
            lines, j = following, j + 1
        return count

    def short_of_goal(self, j: int, k: int) -> bool:
        """After round j + 1 the line still holds the run j + 2 .. n + k - 1:
        its sum alone keeps the profit below the goal."""
        if self.goal is None:
            return True
        high, low = self.n + k - 1, j + 2
        return self.first_sum - (high * (high + 1) - (low - 1) * low) // 2 < self.goal

    def round(self, f: int, k: int, last: int, total: int, ways: int, following: dict) -> None:
        """Round f's lines: each number of losses before its win."""
        written, running = last, total
        losses = 0
        while self.bets(f, written, running):
            running += f + written
            written += f
            losses += 1
            if not self.bets(f, written, running):
                return
            key = (k, self.up(last + (losses - 1) * f), self.up(running - f - written))
            following[key] = following.get(key, 0) + ways
