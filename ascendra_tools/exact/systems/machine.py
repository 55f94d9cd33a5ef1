"""A betting system as a small state machine, and the table of the states a
session can reach that the compiled walk takes.

A system says, for each of its states: the stake (in base stakes: the base
unit rounded to cents), the state after a win, a loss and a la partage zero,
and whether the system itself ends the session there (before the next bet).
The session's own stops are the walk's, the same for every system: the goal
reached (for a system that stops there), the next stake past the floor, and
under a live table's rules a stake above the table limit.

`table()` walks the system's states from its first (never the balances: the
compiled walk pairs each state with the balances it meets) and numbers them
in the order they are first met, the first state 0. A state whose stake
passes every room the session can have is kept but not followed: any
session that reaches it ends there."""

from __future__ import annotations

import dataclasses
from collections.abc import Hashable
from fractions import Fraction

__all__ = ["BOLD", "NO_STATE", "System", "SystemTable", "TableTooLarge"]

NO_STATE = -1  # a state the walk never leaves by a bet
BOLD = -1  # the stake of a system that stakes from the balance (bold play), in `SystemTable.stake`


class TableTooLarge(ValueError):
    """args = (message, states met so far)."""


class System:
    """The rules of one betting system. Subclasses set the class attributes
    and override the state methods; a state is any hashable value."""

    name: str = ""
    rules: str = ""  # its rules in one line, with its default parameters, for the help and the README
    stops_at_goal: bool = True  # the session ends once the balance reaches initial + goal
    books: str = "lattice"  # "lattice": the amounts as typed; "module": the module's own arithmetic
    bold: bool = False  # the stake is min(target - balance, balance - floor), not the state's
    # The walk settles a session's nodes in the order of balance + offset(state) x base stake,
    # highest first (`descending`) or lowest first: a potential that most moves keep or move in
    # that direction lets one pass settle them; the rest wait for another pass.
    descending: bool = True
    # The balance is a function of the state (Labouchère's line and what it has won): the walk
    # meets one balance per state, which its estimate of the work may count on.
    balance_follows_state: bool = False

    def first(self) -> Hashable:
        raise NotImplementedError

    def stake(self, state) -> Fraction | int:
        """The stake in base stakes (ignored when `bold`)."""
        raise NotImplementedError

    def after_win(self, state) -> Hashable:
        raise NotImplementedError

    def after_loss(self, state) -> Hashable:
        raise NotImplementedError

    def after_zero(self, state) -> Hashable:
        """After a la partage zero: half the stake comes back, and the
        progression counts it as a loss unless the system says otherwise."""
        return self.after_loss(state)

    def ends(self, state) -> bool:
        """The system itself ends the session in this state, before betting."""
        return False

    def drawdown(self, state) -> Fraction | int:
        """At least how far, in base stakes, the balance in this state lies
        below a balance at which the session placed an earlier bet (0 when
        the state says nothing). No balance affords a stake above the room,
        so neither does this one once stake + drawdown passes it: a system
        whose state can grow without bound while its stake stays small
        (Oscar's grind's deficit, Labouchere's line) is cut there."""
        return 0

    def below_start(self, state) -> Fraction | int | None:
        """At least how far, in base stakes, the balance in this state lies
        below the initial balance (negative: above it), or None when the
        state says nothing: a state whose stake passes the room from the
        initial balance to the floor by more than this never bets."""
        return None

    def least_nodes(self, room: int, goal: int | None, stake_limit: int | None, enough: int) -> int:
        """At least how many (balance, state) nodes a session of this system
        bets at, on the amounts as typed, counted from its rules in time that
        does not grow with the count (0: nothing known): `room` the whole
        base stakes between the initial balance and the floor, `goal` the
        base stakes to the goal, rounded up (None: the system plays past
        it), `stake_limit` the table's largest stake in whole base stakes
        (None: no limit). A zero only adds paths, so the count holds at any
        table. A count past `enough` may stop there. A system whose balance
        follows its state counts nodes of distinct states: its table holds
        as many. The walk refuses at once a session these alone put past
        its budget."""
        return 0

    def offset(self, state) -> Fraction | int:
        """The walk's potential is balance + offset x base stake (see `descending`)."""
        return 0

    def rank(self, state) -> int:
        """Within one potential, the walk settles lower ranks first."""
        return 0


@dataclasses.dataclass(frozen=True)
class SystemTable:
    """The states of one system that a session can reach, numbered from its
    first (0), as the compiled walk takes them. Every tuple has one entry per
    state."""

    name: str
    books: str
    stops_at_goal: bool
    bold: bool
    descending: bool
    balance_follows_state: bool
    stake: tuple[int, ...]  # in base stakes; BOLD when `bold`
    win: tuple[int, ...]  # the state after a win; NO_STATE where the state is not followed
    loss: tuple[int, ...]
    zero: tuple[int, ...]
    ends: tuple[bool, ...]
    offset: tuple[float, ...]  # in base stakes
    rank: tuple[int, ...]
    followed: tuple[bool, ...]  # False: the stake passes every room, the session ends here

    @property
    def states(self) -> int:
        return len(self.stake)


def _whole(value, system: System, state) -> int:
    exact = Fraction(value)
    if exact.denominator != 1 or exact < 1:
        raise ValueError(f"{system.name}: the stake {value} in state {state!r} is not a whole number of base stakes")
    return int(exact)


def _affordable(system: System, state, stake: int, room, stake_limit, start_room) -> bool:
    if stake + Fraction(system.drawdown(state)) > room or (stake_limit is not None and stake > stake_limit):
        return False
    below = None if start_room is None else system.below_start(state)
    return below is None or stake + Fraction(below) <= start_room


def table(
    system: System,
    room: Fraction,
    *,
    state_limit: int,
    stake_limit: Fraction | None = None,
    start_room: Fraction | None = None,
) -> SystemTable:
    """The system's reachable states, following those whose stake and
    drawdown (in base stakes) add up to at most `room`, the most any balance
    of the session at which it bets can afford (the balances alone: a table
    limit goes in `stake_limit`, the largest stake the table takes, which
    cuts the stake and not the drawdown), and whose stake and distance below
    the initial balance add up to at most `start_room`, the room from the
    initial balance to the floor (None: not known). TableTooLarge past
    `state_limit` states."""
    index: dict = {}
    order: list = []

    def number(state) -> int:
        found = index.get(state)
        if found is None:
            if len(order) >= state_limit:
                raise TableTooLarge(f"{system.name} meets more than {state_limit:,} states of its own", len(order))
            found = index[state] = len(order)
            order.append(state)
        return found

    number(system.first())
    rows = []
    position = 0
    while position < len(order):
        state = order[position]
        position += 1
        ends = bool(system.ends(state))
        stake = BOLD if system.bold else _whole(system.stake(state), system, state)
        followed = not ends and (system.bold or _affordable(system, state, stake, room, stake_limit, start_room))
        if followed:
            moves = (
                number(system.after_win(state)),
                number(system.after_loss(state)),
                number(system.after_zero(state)),
            )
        else:
            moves = (NO_STATE, NO_STATE, NO_STATE)
        rows.append((stake, *moves, ends, float(Fraction(system.offset(state))), int(system.rank(state)), followed))
    columns = list(zip(*rows))
    return SystemTable(
        name=system.name,
        books=system.books,
        stops_at_goal=system.stops_at_goal,
        bold=system.bold,
        descending=system.descending,
        balance_follows_state=system.balance_follows_state,
        stake=columns[0],
        win=columns[1],
        loss=columns[2],
        zero=columns[3],
        ends=columns[4],
        offset=columns[5],
        rank=columns[6],
        followed=columns[7],
    )
