"""Oscar's grind: play in series, each aiming at one unit (base stake) of
profit. A series starts at one unit; after a win the stake rises one unit
unless a win would then pass the series' aim, in which case it is what
reaches the aim exactly; after a loss it stays. Once the aim is reached a
new series starts. A la partage zero leaves the series as it is (the half
stake lost is not counted). The state is (stake s, units d still needed to
reach the aim), s <= d; a series starts at (1, 1).

Potential: the series' start, balance + (d - 1) base stakes. A loss loses s
and raises d by s, a win that does not reach the aim gains s and lowers d
by s: both kept; a win that reaches it raises the potential by one unit.
Ascending. Within a series the chain goes round (lose and win on 1 unit at
1 needed), so some bets must carry. Rank s first, then d: a loss (d up)
and a win that raises the stake (s up) settle in the pass; only a win near
the aim, whose stake is cut to what reaches it, carries: about one a series.

The series' deficit d - 1 is at least how far the balance lies below the
series' start (`drawdown`): a zero's half stake only lowers it further.

How many nodes a session bets at, at least (`least_nodes`): every series
start p_j = initial + j base stakes below the goal is reached (j series of
one won bet each), and within a series from p_j with r_j = room + j base
stakes above the floor, every (s, d) with d >= s is reached by losses at
one unit to (1, d) and then s - 1 rounds of a loss and a win, each raising
the stake by one and leaving d: (k, d) -> (k, d + k) -> (k + 1, d). The
largest stake + deficit on the way is 2s + d - 3, so each such state bets
at balance p_j - (d - 1) when d <= r_j (s = 1) or d <= r_j + 3 - 2s. The
balances differ between series, so the nodes are all distinct."""

from __future__ import annotations

from ascendra_tools.exact.systems.machine import System

__all__ = ["OscarsGrind"]

# Ranks order by the stake first, then by what is still needed: a table with
# either past 2^32 would not fit in memory.
_RANK_SHIFT = 32


class OscarsGrind(System):
    name = "oscars-grind"
    rules = "series aiming at one unit of profit: one unit more after a win, never past the aim; the same after a loss"
    descending = False

    def first(self) -> tuple[int, int]:
        return (1, 1)

    def stake(self, state: tuple[int, int]) -> int:
        return state[0]

    def after_win(self, state: tuple[int, int]) -> tuple[int, int]:
        stake, needed = state
        left = needed - stake
        return (1, 1) if left == 0 else (min(stake + 1, left), left)

    def after_loss(self, state: tuple[int, int]) -> tuple[int, int]:
        stake, needed = state
        return (stake, needed + stake)

    def after_zero(self, state: tuple[int, int]) -> tuple[int, int]:
        return state

    def drawdown(self, state: tuple[int, int]) -> int:
        return state[1] - 1

    def least_nodes(self, room: int, goal: int | None, stake_limit: int | None, enough: int) -> int:
        if room < 1 or goal is None or (stake_limit is not None and stake_limit < 1):
            return 0
        most = room + goal if stake_limit is None else stake_limit  # no stake passes either
        total = 0
        for j in range(goal):
            total += _series_states(room + j, most)
            if total > enough:
                break
        return total

    def offset(self, state: tuple[int, int]) -> int:
        return state[1] - 1

    def rank(self, state: tuple[int, int]) -> int:
        return (state[0] << _RANK_SHIFT) + state[1]


def _series_states(r: int, most: int) -> int:
    """The states (s, d) one series reaches with r base stakes above the
    floor at its start and stakes of at most `most`: d from 1 to r at s = 1,
    and r + 4 - 3s values of d for each s >= 2 that leaves one."""
    top = min(most, (r + 3) // 3)
    if top < 2:
        return r
    return r + (top - 1) * (r + 4) - 3 * (top * (top + 1) // 2 - 1)
