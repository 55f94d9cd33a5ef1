"""Simulated automation module: a virtual roulette table.

The table keeps the host's betting cycle for every spin:

    betting open   can_I_bet() is true; chips may be placed
    closed         bet_time_closed() turns true (after `closing_polls` false
                   answers); the wheel spins and the result is drawn
    result open    can_I_bet() is true again; result_check() reads the result,
                   settles the chips and opens betting for the next spin

It tracks the chips placed on every spin and keeps its own account, so a test
can compare what the strategy booked with what the table saw. A table reset
with `ledger=False` keeps only the count of its spins and the last one, so a
session played for its outcome alone costs the same per spin however long it
runs. Every call is recorded in `host_log` (when it is on). Tests configure
the table through `reset(...)`.

The wheel has a single zero (0 to 36) or, with `zeros=2`, a double zero as
well, which the table reports as the text "00": it is in no bet's numbers and
is not the zero that a la partage table pays half on.
"""

import random
from decimal import Decimal

import host_log

BET_NUMBERS = {
    "red": {1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36},
    "black": {2, 4, 6, 8, 10, 11, 13, 15, 17, 20, 22, 24, 26, 28, 29, 31, 33, 35},
    "even": set(range(2, 37, 2)),
    "odd": set(range(1, 37, 2)),
    "low": set(range(1, 19)),
    "high": set(range(19, 37)),
}

# Chip values the virtual table offers, largest first.
CHIPS = (
    Decimal("500"),
    Decimal("100"),
    Decimal("25"),
    Decimal("10"),
    Decimal("5"),
    Decimal("2"),
    Decimal("1"),
    Decimal("0.5"),
    Decimal("0.2"),
    Decimal("0.1"),
    Decimal("0.05"),
    Decimal("0.01"),
)


def _money(value):
    return Decimal(repr(value)) if isinstance(value, float) else Decimal(value)


def _chip_value(chip):
    """A chip as the strategy gets it back: int when whole, float otherwise."""
    return int(chip) if chip == chip.to_integral_value() else float(chip)


class TableError(AssertionError):
    """The strategy broke the table's betting cycle."""


class LastOnly:
    """A ledger column that keeps how many entries it was given and only the
    last of them: `len()` and `[-1]` answer as a list would, any other entry
    is not kept."""

    __slots__ = ("_count", "_last")

    def __init__(self):
        self._count = 0
        self._last = None

    def append(self, entry):
        self._count += 1
        self._last = entry

    def __len__(self):
        return self._count

    def __getitem__(self, index):
        if self._count and index in (-1, self._count - 1):
            return self._last
        raise IndexError(f"entry {index} is not kept: the table was reset with ledger=False")

    def __iter__(self):
        # Without this, iteration would stop quietly at the first entry not kept.
        raise TypeError("the entries are not kept: the table was reset with ledger=False")


class VirtualTable:
    def __init__(
        self,
        results=(),
        seed=None,
        max_stake=500,
        la_partage=(),
        base_units=(0.1, 0.5, 1, 2, 5, 10),
        closing_polls=0,
        light_polls=0,
        balance=0,
        chips=CHIPS,
        zeros=1,
        ledger=True,
    ):
        if zeros not in (1, 2):
            raise ValueError(f"a wheel has 1 or 2 zeros, not {zeros}")
        self.results = list(results)  # drawn first, in order; then the wheel
        self.wheel = random.Random(seed)  # anything with randint(low, high)
        self.zeros = zeros
        self.max_stake = max_stake
        self.la_partage = list(la_partage)
        self.base_units = list(base_units)
        # false answers of bet_time_closed before each spin closes: one number
        # for every spin, or a list with one number per spin (0 after its end)
        self.closing_polls = closing_polls
        self.chips = tuple(sorted((_money(chip) for chip in chips), reverse=True))
        self.light_polls = light_polls
        self.account = _money(balance)  # the table's own view of the player's balance
        self.phase = "betting"
        self.selected_chip = None
        self.placed = {}  # bet -> Decimal, this spin
        self.last_stake = {}  # what the previous spin had on the table
        # the total staked on every spin, as placed; and per spin (result,
        # stake, account after settling); only the last of each without a ledger
        self.stakes = [] if ledger else LastOnly()
        self.spins = [] if ledger else LastOnly()
        self.saved_balances = []
        self.saved_data = []
        self.boxes = []
        self._polls_until_close = self._closing_polls_for(0)
        self._result = None

    def _closing_polls_for(self, spin_index):
        if isinstance(self.closing_polls, int):
            return self.closing_polls
        return self.closing_polls[spin_index] if spin_index < len(self.closing_polls) else 0

    # -- betting cycle -------------------------------------------------------
    def can_bet(self):
        return self.phase in ("betting", "result")

    def time_closed(self):
        if self.phase == "result":
            return True
        if self.phase != "betting" or not self.placed:
            return False
        if self._polls_until_close > 0:
            self._polls_until_close -= 1
            return False
        self._result = self.results.pop(0) if self.results else self._spin()
        stake = sum(self.placed.values(), Decimal(0))
        self.stakes.append(stake)
        self.account -= stake
        self.phase = "result"
        return True

    def _spin(self):
        number = self.wheel.randint(0, 35 + self.zeros)
        return "00" if number == 37 else number

    def read_result(self):
        if self.phase != "result":
            raise TableError("result read while no result is on the table")
        result = self._result
        payout = Decimal(0)
        for bet, amount in self.placed.items():
            if result in BET_NUMBERS[bet]:
                payout += 2 * amount
            elif result == 0 and self.current_table in self.la_partage:
                payout += amount / 2
        self.account += payout
        self.spins.append((result, self.stakes[-1], self.account))
        self.last_stake = dict(self.placed)
        self.placed = {}
        self.phase = "betting"
        self._polls_until_close = self._closing_polls_for(len(self.spins))
        return result

    def place(self, bet):
        if self.phase != "betting":
            raise TableError(f"chip placed on {bet} while betting is closed")
        if self.selected_chip is None:
            raise TableError("chip placed before a chip value was selected")
        self.placed[bet] = self.placed.get(bet, Decimal(0)) + self.selected_chip

    def repeat(self):
        if self.phase != "betting":
            raise TableError("repeat while betting is closed")
        for bet, amount in self.last_stake.items():
            self.placed[bet] = self.placed.get(bet, Decimal(0)) + amount

    def double(self):
        if self.phase != "betting":
            raise TableError("double while betting is closed")
        self.placed = {bet: 2 * amount for bet, amount in self.placed.items()}

    def combination(self, base_unit):
        """Chips that make one base unit, largest first."""
        left = _money(base_unit)
        counts = {}
        for chip in self.chips:
            count = int(left // chip)
            if count:
                counts[_chip_value(chip)] = count
                left -= count * chip
        if left:
            raise TableError(f"no chips make {base_unit}")
        return counts

    def confirm_stakes(self, booked):
        """Checks that the chips placed on every spin add up to the stake the
        player booked for it; raises TableError naming the first spin that
        differs. Chips still waiting for the table to close count as the
        stake of one more spin."""
        booked = [_money(stake) for stake in booked]
        staked = list(self.stakes)
        if self.phase == "betting" and self.placed:
            staked.append(sum(self.placed.values(), Decimal(0)))
        for spin, (placed, expected) in enumerate(zip(staked, booked)):
            if placed != expected:
                raise TableError(f"spin {spin}: chips placed add up to {placed}, stake booked {expected}")
        if len(staked) != len(booked):
            raise TableError(f"{len(staked)} spins staked on the table, {len(booked)} stakes booked")

    current_table = None


table = VirtualTable()


def reset(**settings):
    """A fresh table (and an empty call log) for the next session."""
    global table
    table = VirtualTable(**settings)
    host_log.clear()
    return table


# -- the automation module's operations ------------------------------------------


def _click_on(bet):
    def click(casino, table_name):
        host_log.record(f"click_on_{_CLICK_NAMES[bet]}", casino, table_name)
        table.current_table = table_name
        table.place(bet)

    click.__name__ = f"click_on_{_CLICK_NAMES[bet]}"
    return click


_CLICK_NAMES = {
    "red": "red",
    "black": "black",
    "even": "even",
    "odd": "odd",
    "low": "first_half",
    "high": "second_half",
}
click_on_red = _click_on("red")
click_on_black = _click_on("black")
click_on_even = _click_on("even")
click_on_odd = _click_on("odd")
click_on_first_half = _click_on("low")
click_on_second_half = _click_on("high")


def max_bets(casino, table_name):
    host_log.record("max_bets", casino, table_name)
    limit = table.max_stake
    return [limit * 5, limit * 5, limit * 3, limit * 2, limit * 2, limit * 2, limit]


def find_best_combination(casino, table_name, currency, base_unit, version):
    host_log.record("find_best_combination", casino, table_name, currency, base_unit, version)
    return table.combination(base_unit)


def is_light(casino, table_name, option):
    host_log.record("is_light", casino, table_name, option)
    if table.light_polls > 0:
        table.light_polls -= 1
        return True
    return False


def mute(casino, table_name):
    host_log.record("mute", casino, table_name)


def speak_message():
    host_log.record("speak_message")


def can_I_bet(casino, table_name, option):
    host_log.record("can_I_bet", casino, table_name, option)
    table.current_table = table_name
    return table.can_bet()


def bet_time_closed(casino, table_name, option):
    host_log.record("bet_time_closed", casino, table_name, option)
    return table.time_closed()


def click_at(x, y):
    host_log.record("click_at", x, y)


def click_at_base_unit(casino, table_name, currency, chip, balance, initial_balance, version):
    host_log.record("click_at_base_unit", casino, table_name, currency, chip, balance, initial_balance, version)
    table.selected_chip = _money(chip)


def click_at_repeat(casino, table_name, initial_balance, version):
    host_log.record("click_at_repeat", casino, table_name, initial_balance, version)
    table.repeat()


def click_at_double(casino, table_name, initial_balance, version):
    host_log.record("click_at_double", casino, table_name, initial_balance, version)
    table.double()


def result_check(casino, table_name, attempt):
    host_log.record("result_check", casino, table_name, attempt)
    return table.read_result()


def la_partage_tables():
    host_log.record("la_partage_tables")
    return list(table.la_partage)


def format_time(seconds):
    host_log.record("format_time", seconds)
    hours, rest = divmod(int(seconds), 3600)
    minutes, secs = divmod(rest, 60)
    return f"{hours:02d}:{minutes:02d}:{secs:02d}"


def save_balance(values):
    host_log.record("save_balance", values)
    table.saved_balances.append(list(values))


def save_data(record):
    host_log.record("save_data", record)
    table.saved_data.append(list(record))


def get_base_units(casino, table_name, currency):
    host_log.record("get_base_units", casino, table_name, currency)
    return list(table.base_units)


def result_messagebox(result, icon):
    host_log.record("result_messagebox", result, icon)
    table.boxes.append((result, icon))
