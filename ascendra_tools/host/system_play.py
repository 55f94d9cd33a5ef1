"""Any betting system (`exact.systems`) played spin by spin on the virtual
table: the tool places each stake in chips, lets the wheel spin, reads the
result and moves the system on, and the session stops as every system's
does: the system's own end, the goal (for a system that stops there), the
next stake past the floor, and at a live table a stake above its limit.

The balance is the table's own account, so what a session wins or loses is
what the table paid. The amounts are those the exact walk prices: as typed
(a float by its shortest text), and at a live table the initial balance,
goal and loss limit rounded to cents first; the base stake is the base unit
rounded to cents, and a system booked in the module's arithmetic stakes the
module's stake after k wins in a row."""

from __future__ import annotations

import dataclasses
from decimal import Decimal
from types import ModuleType

from ascendra_tools.exact import rules
from ascendra_tools.exact.systems.machine import System
from ascendra_tools.host.followed import LiveTable

__all__ = ["PlayedSession", "play_system"]


@dataclasses.dataclass(frozen=True)
class PlayedSession:
    """One session as the table booked it."""

    final_balance: Decimal
    profit: Decimal
    bets: int
    wagered: Decimal
    peak_stake: Decimal  # the largest stake placed, 0 without a bet
    lowest_balance: Decimal  # after any spin, the initial balance included
    reached: bool  # ended at or above initial balance + goal


def _money(amount) -> Decimal:
    return Decimal(repr(amount)) if isinstance(amount, float) else Decimal(amount)


class _Stakes:
    """A system's stake in money for a state and a balance."""

    def __init__(self, system: System, base_unit, target: Decimal, floor: Decimal) -> None:
        self._system, self._target, self._floor = system, target, floor
        self._base = _money(round(base_unit, 2))
        self._module = rules.Stakes(base_unit) if system.books == "module" else None

    def __call__(self, state, balance: Decimal) -> Decimal:
        if self._system.bold:
            return min(self._target - balance, balance - self._floor)
        units = self._system.stake(state)
        if self._module is not None:  # 2^k base stakes: the module's stake after k wins in a row
            return _money(self._module[int(units).bit_length() - 1])
        return units * self._base


def play_system(rotavia: ModuleType, system: System, amounts, table: LiveTable, wheel, *, live: bool) -> PlayedSession:
    """One session of `system` on a fresh virtual table whose wheel is
    `wheel` (anything with randint); `table.max_stake` and its la partage
    rule count only with `live`, as only a live table has them."""
    base_unit, initial, goal, max_loss = amounts
    if live:
        initial, goal, max_loss = round(initial, 2), round(goal, 2), round(max_loss, 2)
    initial, goal, max_loss = _money(initial), _money(goal), _money(max_loss)
    target, floor = initial + goal, initial - max_loss
    limit = _money(table.max_stake) if live and table.max_stake is not None else None
    virtual = rotavia.reset(
        max_stake=table.max_stake,
        balance=initial,
        la_partage=[table.table] if live and table.la_partage else [],
        zeros=table.zeros,
        ledger=False,
    )
    virtual.wheel = wheel
    stake_of = _Stakes(system, base_unit, target, floor)
    where = (table.casino, table.table)
    state, balance = system.first(), initial
    bets, wagered, peak, low = 0, Decimal(0), Decimal(0), initial
    while not system.ends(state) and not (system.stops_at_goal and balance >= target):
        stake = stake_of(state, balance)
        if not stake > 0 or not balance >= floor + stake or (limit is not None and stake > limit):
            break
        for chip, count in virtual.combination(stake).items():
            rotavia.click_at_base_unit(*where, table.currency, chip, balance, initial, "demo")
            for _ in range(count):
                rotavia.click_on_red(*where)
        if not (rotavia.bet_time_closed(*where, table.option) and rotavia.can_I_bet(*where, table.option)):
            raise RuntimeError("the virtual table did not spin")
        result = rotavia.result_check(*where, 1)
        if result in rotavia.BET_NUMBERS["red"]:
            state = system.after_win(state)
        elif result == 0 and live and table.la_partage:
            state = system.after_zero(state)
        else:
            state = system.after_loss(state)
        balance = virtual.account
        bets, wagered, peak, low = bets + 1, wagered + stake, max(peak, stake), min(low, balance)
    return PlayedSession(balance, balance - initial, bets, wagered, peak, low, balance >= target)
