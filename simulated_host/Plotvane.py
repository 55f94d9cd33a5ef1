"""Simulated statistics window: records what the strategy shows in it.

The strategy hands the window the same two lists on every update, each one
point longer than before. The window keeps one append-only copy of each and
shows the latest update as a prefix of that copy; it holds what it shows (the
curve so far and the last update), nothing per update, so a session costs the
same per spin however long it runs. A full copy per update would grow with
the square of the session's length. Tests that need every update read them in
the host's call log, where each is recorded as a prefix of the same copy.
"""

from collections.abc import Sequence

import host_log

windows = []  # every window opened, oldest first
curve_path = None  # when set, run() draws the balance curve to this PNG file


class Prefix(Sequence):
    """The first `length` items of an append-only list: equal to a list of
    the same items, as the values the window was shown at that update."""

    __slots__ = ("_items", "_length")

    def __init__(self, items, length):
        self._items = items
        self._length = length

    def __len__(self):
        return self._length

    def __getitem__(self, index):
        if isinstance(index, slice):
            return list(self)[index]
        if index < 0:
            index += self._length
        if not 0 <= index < self._length:
            raise IndexError("prefix index out of range")
        return self._items[index]

    def __iter__(self):
        items = self._items
        return (items[i] for i in range(self._length))

    def __eq__(self, other):
        if isinstance(other, (Prefix, list, tuple)):
            return len(other) == self._length and all(a == b for a, b in zip(self, other))
        return NotImplemented

    __hash__ = None

    def __repr__(self):
        return repr(list(self))


class _Copy:
    """The window's own copy of one list the strategy keeps extending."""

    def __init__(self):
        self._source = None
        self._items = []

    def take(self, source):
        known = len(self._items)
        grown = source is self._source and len(source) >= known and (known == 0 or source[known - 1] == self._items[-1])
        if grown:
            self._items.extend(source[known:])  # only the new points
        else:
            # Another list, or one shortened or with its last known point
            # changed: start afresh (the older updates keep the copy they
            # were shown). An earlier point edited in place is not noticed;
            # the strategy only ever appends.
            self._source = source
            self._items = list(source)
        return Prefix(self._items, len(self._items))


class Plotvane:
    def __init__(self, title, strategy, icon, initial_balance):
        host_log.record("Plotvane", title, strategy, icon, initial_balance)
        self.title = title
        self.strategy = strategy
        self.icon = icon
        self.initial_balance = initial_balance
        self.last_update = None  # (strategy, spins as shown, balances as shown, stake)
        self.update_count = 0
        self.list_ids = set()  # identities of the lists received
        self.closed = False
        self._spins = _Copy()
        self._balances = _Copy()
        windows.append(self)

    def update_graph(self, strategy, spins, balances, stake):
        shown_spins, shown_balances = self._spins.take(spins), self._balances.take(balances)
        host_log.record("update_graph", strategy, shown_spins, shown_balances, stake)
        if len(spins) != len(balances):
            raise ValueError("spins and balances differ in length")
        self.last_update = (strategy, shown_spins, shown_balances, stake)
        self.update_count += 1
        self.list_ids.add((id(spins), id(balances)))

    def keep_alive(self):
        host_log.record("keep_alive")

    def run(self):
        host_log.record("run")
        self.closed = True
        if curve_path is not None and self.last_update is not None:
            from balance_curve import draw

            _, spins, balances, _ = self.last_update
            draw(
                curve_path, list(spins), list(balances), self.title, self.strategy, initial_balance=self.initial_balance
            )
