"""Sessions played by the real compiled module on the simulated host, followed
one by one: the simulator's (whose answer is only "yes" or "no", so the tool
keeps a copy of each session's books from the numbers it is dealt) and live
sessions on the virtual table."""

from __future__ import annotations

import contextlib
import dataclasses
import random
from collections.abc import Callable, Iterable, Iterator
from types import ModuleType, SimpleNamespace

from ascendra_tools.exact import rules
from ascendra_tools.host import session as host_session

DOUBLE_ZERO = "00"


# -- the simulator's sessions ----------------------------------------------------


class Books:
    """The simulator's bookkeeping of one session, kept beside it from the
    numbers it is dealt, by the session's rules (`exact.rules`)."""

    def __init__(self, base_unit, initial_balance) -> None:
        self._stakes, self._initial = rules.Stakes(base_unit), initial_balance
        self.start()

    def start(self) -> None:
        self.balance, self.wins, self.spins = self._initial, 0, 0
        self.stake = self._stakes[0]

    def book(self, number) -> None:
        self.spins += 1
        placed = rules.after_bet(self.balance, self.stake)
        if rules.simulator_wins(number):
            self.wins += 1
            self.balance = rules.after_win(placed, self.stake)
        else:
            self.wins = 0
            self.balance = placed
        self.stake = self._stakes[self.wins]


class HistoryEnd(Exception):
    """The recorded spins ran out in the middle of a session."""


class FollowedWheel:
    """The simulated wheel as the simulator sees it while its sessions are
    followed: every number it deals is booked too. `draw` gives the numbers:
    the host's wheel, or a recorded history."""

    def __init__(self, draw: Callable[[], int], books: Books) -> None:
        self._draw = draw
        self.books = books

    def spin_wheel(self):
        number = self._draw()
        self.books.book(number)
        return number


@dataclasses.dataclass
class Finals:
    """The sessions the simulator played while followed."""

    balances: list = dataclasses.field(default_factory=list)
    spins: list[int] = dataclasses.field(default_factory=list)
    answers: list[str] = dataclasses.field(default_factory=list)


class FollowedSimulator:
    """Stands in for the module's simulator: calls the real one on the
    followed wheel and keeps each session's final balance and length. The
    books must give the simulator's own answer, or the copy is wrong."""

    def __init__(self, simulator: Callable, wheel: FollowedWheel, target, then: Callable | None = None) -> None:
        self._simulator = simulator
        self._wheel = wheel
        self._target = target
        self._then = then  # a further stand-in (the progress tally) that the call goes through
        self.finals = Finals()

    def __call__(self, *args, **kwargs):
        self._wheel.books.start()
        answer = (self._then or self._simulator)(*args, **kwargs)
        books = self._wheel.books
        if (books.balance >= self._target) != (answer == "yes"):
            raise RuntimeError(
                f"the tool's copy of a simulated session ends at {books.balance}, which does not "
                f"agree with the simulator's answer {answer!r}"
            )
        self.finals.balances.append(books.balance)
        self.finals.spins.append(books.spins)
        self.finals.answers.append(answer)
        return answer


@contextlib.contextmanager
def followed_simulator(
    modules: dict[str, ModuleType], base_unit, initial_balance, goal, then: Callable | None = None
) -> Iterator[FollowedSimulator]:
    """The module's simulator followed for the block (the success percentage
    calls it through the module's globals, the wheel likewise)."""
    ascendra, quotalis = modules["Ascendra"], modules["Quotalis"]
    wheel = FollowedWheel(quotalis.spin_wheel, Books(base_unit, initial_balance))
    follower = FollowedSimulator(ascendra.Ascendra_Simulator, wheel, initial_balance + goal, then)
    with host_session.rebound(
        ascendra, Quotalis=SimpleNamespace(spin_wheel=wheel.spin_wheel), Ascendra_Simulator=follower
    ):
        yield follower


@dataclasses.dataclass
class ReplayedSession:
    """One session of a recorded spin sequence, as the module played it."""

    spins: int
    outcome: str  # "yes"/"no" from the simulator, an outcome word from live play, or "incomplete"
    final_balance: object | None
    complete: bool
    reached: bool  # ended at or above the goal


class History:
    """A recorded history dealt once, front to back, with one number looked
    ahead so that its end is known before a session starts."""

    _END = object()

    def __init__(self, numbers: Iterable) -> None:
        self._numbers = iter(numbers)
        self._next = next(self._numbers, self._END)
        self.used = 0

    @property
    def left(self) -> bool:
        return self._next is not self._END

    def draw(self):
        if self._next is self._END:
            raise HistoryEnd
        number, self._next = self._next, next(self._numbers, self._END)
        self.used += 1
        return number


def simulator_replay(
    modules: dict[str, ModuleType],
    numbers: Iterable[int],
    base_unit,
    initial_balance,
    goal,
    max_loss,
    stop: int,
    on_session: Callable[[int], None] | None = None,
) -> Iterator[ReplayedSession]:
    """Simulator sessions back to back on a recorded history, until it runs out,
    each as it ends; `on_session` is told after each session how many numbers
    are used. The history is read as it is dealt."""
    ascendra = modules["Ascendra"]
    history = History(numbers)
    books = Books(base_unit, initial_balance)
    wheel = FollowedWheel(history.draw, books)
    with host_session.rebound(ascendra, Quotalis=SimpleNamespace(spin_wheel=wheel.spin_wheel), stop=stop):
        while history.left:
            books.start()
            try:
                answer = ascendra.Ascendra_Simulator(base_unit, initial_balance, goal, max_loss)
            except HistoryEnd:
                yield ReplayedSession(books.spins, "incomplete", None, False, False)
                return
            yield ReplayedSession(books.spins, answer, books.balance, True, answer == "yes")
            if books.spins == 0:  # no bet can be placed: every session would be this one
                return
            if on_session is not None:
                on_session(history.used)


# -- live sessions on the virtual table ------------------------------------------


@dataclasses.dataclass(frozen=True)
class LiveTable:
    """The virtual table a live session is played on."""

    max_stake: object
    la_partage: bool
    zeros: int
    casino: str = "Demo Casino"
    table: str = "Virtual Table 1"
    currency: str = "$"
    option: str = "Ascendra on Red"


class _HistoryWheel:
    """The virtual table's wheel dealing a recorded history."""

    def __init__(self, history: History) -> None:
        self.history = history

    def randint(self, low, high):
        return self.history.draw()


def _play_live(
    modules, table_settings: LiveTable, amounts, stop, *, wheel
) -> tuple[object, host_session.SessionRecord]:
    """One live session; returns the virtual table and the module's record."""
    ascendra, rotavia = modules["Ascendra"], modules["Rotavia"]
    base_unit, initial_balance, goal, max_loss = amounts
    table = rotavia.reset(
        max_stake=table_settings.max_stake,
        balance=initial_balance,
        la_partage=[table_settings.table] if table_settings.la_partage else [],
        zeros=table_settings.zeros,
    )
    table.wheel = wheel
    try:
        ascendra.Ascendra_Strategy(
            table_settings.casino,
            table_settings.table,
            table_settings.currency,
            base_unit,
            initial_balance,
            goal,
            max_loss,
            [table_settings.option, stop],
            "player@ascendra.test",
            "demo",
            False,
        )
    finally:
        # The session's statistics window is closed by now: the host drops
        # it, so that sessions back to back keep none of an earlier one.
        modules["Plotvane"].windows.clear()
    return table, host_session.SessionRecord.last_saved(table)


@contextlib.contextmanager
def live_host(modules: dict[str, ModuleType]) -> Iterator[None]:
    """The module set up for many quick live sessions, as a host may rebind
    its globals: no pauses, and the report e-mail left out (the session
    record the host keeps carries the outcome and the balance)."""
    ascendra = modules["Ascendra"]
    with (
        host_session.data_folder(None) as form,
        host_session.rebound(
            ascendra, time=host_session.HostClock(form, pace=0), send_email=lambda *args, **kwargs: None
        ),
    ):
        yield


def live_sessions(
    modules,
    table_settings: LiveTable,
    amounts,
    stop: int,
    sessions: int,
    seed: int | None,
    on_session: Callable[[int], None] | None = None,
) -> list[ReplayedSession]:
    """`sessions` live sessions on the virtual table, one wheel for them all."""
    wheel = random.Random(seed)
    played = []
    with live_host(modules):
        for number in range(sessions):
            played.append(live_session(modules, table_settings, amounts, stop, wheel))
            if on_session is not None:
                on_session(number + 1)
    return played


def live_session(modules, table_settings: LiveTable, amounts, stop: int, wheel) -> ReplayedSession:
    """One live session on the virtual table, inside `live_host`; `wheel`
    (anything with randint) deals its numbers."""
    table, record = _play_live(modules, table_settings, amounts, stop, wheel=wheel)
    return ReplayedSession(
        len(table.spins), record.outcome, record.balance, True, record.balance >= amounts[1] + amounts[2]
    )


def live_replay(
    modules,
    table_settings: LiveTable,
    amounts,
    stop: int,
    numbers: Iterable,
    on_session: Callable[[int], None] | None = None,
) -> Iterator[ReplayedSession]:
    """Live sessions back to back on the virtual table fed a recorded history,
    each as it ends; `on_session` is told after each session how many numbers
    are used. The history is read as it is dealt."""
    target = amounts[1] + amounts[2]
    history = History(numbers)
    wheel = _HistoryWheel(history)
    with live_host(modules):
        while history.left:
            start = history.used
            try:
                table, record = _play_live(modules, table_settings, amounts, stop, wheel=wheel)
            except HistoryEnd:
                yield ReplayedSession(history.used - start, "incomplete", None, False, False)
                return
            used = history.used - start
            yield ReplayedSession(used, record.outcome, record.balance, True, record.balance >= target)
            if used == 0:  # no stake can be placed: every session would be this one
                return
            if on_session is not None:
                on_session(history.used)
