"""Live sessions in milliseconds: stand-ins for the clock, the date and the
report e-mail that record into the host's call log, and builders of the log
a session is expected to leave there, spin by spin."""

import dataclasses
import datetime as _datetime
from unittest import mock

import host_log
import Plotvane
import pytest

CASINO = "casino-9"
TABLE = "table-3"
CURRENCY = "EUR"
VERSION = "4.2"
TO_ADDR = "player@example.com"
SUPPORT = "support@example.com"
TODAY = _datetime.datetime(2025, 3, 5, 23, 59, 30)
SCREEN = (1920, 1080)


class FakeTime:
    """`time` as the module uses it; sleeps return at once. The clock answers
    `times` in turn when given, else stands still."""

    def __init__(self, times=(), on_sleep=None):
        self.times = list(times)
        self.now = 1000.0
        self.on_sleep = on_sleep

    def time(self):
        host_log.record("time")
        if self.times:
            self.now = self.times.pop(0)
        return self.now

    def sleep(self, seconds):
        host_log.record("sleep", seconds)
        if self.on_sleep is not None:
            self.on_sleep(seconds)


class FakeDatetime:
    """The `datetime` class as the module uses it: only `now()`."""

    @staticmethod
    def now():
        host_log.record("now")
        return TODAY


def send_email_recorder(*args, **kwargs):
    host_log.record("send_email", *args, kwargs)


@pytest.fixture
def live(Ascendra, call_log, table, monkeypatch):
    """The module with fast time, a fixed date and a recorded e-mail; returns the clock."""
    clock = FakeTime()
    Ascendra.time = clock
    Ascendra.datetime = FakeDatetime
    Ascendra.send_email = send_email_recorder
    monkeypatch.setenv("ASCENDRA_SUPPORT_ADDRESS", SUPPORT)
    monkeypatch.setattr("pyautogui.screen", SCREEN)
    return clock


def play(Ascendra, *, base_unit=1, initial_balance=100, goal=120, max_loss=50, number=("red", 3), live_stats=True):
    return Ascendra.Ascendra_Strategy(
        CASINO, TABLE, CURRENCY, base_unit, initial_balance, goal, max_loss, number, TO_ADDR, VERSION, live_stats
    )


def window():
    import Plotvane

    return Plotvane.windows[-1]


def booked_stakes():
    """The stakes the session booked, as it showed them in its window (the
    window keeps only its last update; the call log has them all)."""
    return [args[3] for name, args in host_log.calls if name == "update_graph"][1:-1]


# -- the expected call log ------------------------------------------------------


@dataclasses.dataclass
class Spin:
    balance: object  # booked balance before the stake
    stake: object
    result: object
    won: bool
    doubled: bool = False  # repeat + double instead of one base unit in chips
    read: bool = True  # False: the session ended before this result was read


def base(balance, stake, result, won):
    return Spin(balance, stake, result, won)


def doubled(balance, stake, result, won):
    return Spin(balance, stake, result, won, doubled=True)


CLICKS = {
    "red": "click_on_red",
    "black": "click_on_black",
    "even": "click_on_even",
    "odd": "click_on_odd",
    "low": "click_on_first_half",
    "high": "click_on_second_half",
}


def setup_log(option, *, base_unit=1, initial_balance=100, live_stats=True, light=0, before=()):
    log = [
        ("time", ()),
        *before,
        ("max_bets", (CASINO, TABLE)),
        ("size", ()),
        ("find_best_combination", (CASINO, TABLE, CURRENCY, base_unit, VERSION)),
        ("is_light", (CASINO, TABLE, option)),
    ]
    if light:
        log += [
            ("mute", (CASINO, TABLE)),
            ("speak_message", ()),
            ("sleep", (7.0,)),
            ("speak_message", ()),
            *[("is_light", (CASINO, TABLE, option))] * light,
        ]
    if live_stats:
        log += [
            ("Plotvane", ("Live Stats", "Ascendra", "assets/Rotavia_logo.ico", initial_balance)),
            ("update_graph", ("Ascendra", [0], [initial_balance], 0)),
            ("keep_alive", ()),
        ]
    return log


def results_read_before(spins):
    """For each spin: the results read before its stake was placed."""
    points, read = [], 0
    for spin in spins:
        points.append(read)
        read += spin.read
    return points


def spins_log(option, spins, *, chips, initial_balance=100, live_stats=True):
    log = []
    centre = (SCREEN[0] / 2, SCREEN[1] / 2)
    points = results_read_before(spins)
    for number, spin in enumerate(spins):
        log.append(("can_I_bet", (CASINO, TABLE, option)))
        if live_stats:
            log += [
                (
                    "update_graph",
                    ("Ascendra", points[: number + 1], [s.balance for s in spins[: number + 1]], spin.stake),
                ),
                ("keep_alive", ()),
            ]
        log += [("click_at", centre), ("sleep", (0.01,)), ("click_at", centre)]
        if spin.doubled:
            log += [
                ("click_at_repeat", (CASINO, TABLE, initial_balance, VERSION)),
                ("sleep", (0.5,)),
                ("click_at_double", (CASINO, TABLE, initial_balance, VERSION)),
                ("sleep", (0.5,)),
            ]
        else:
            for chip, count in chips.items():
                log.append(
                    ("click_at_base_unit", (CASINO, TABLE, CURRENCY, chip, spin.balance, initial_balance, VERSION))
                )
                log += [(CLICKS[option], (CASINO, TABLE))] * count
        log.append(("bet_time_closed", (CASINO, TABLE, option)))
        if spin.read:
            log += [("can_I_bet", (CASINO, TABLE, option)), ("result_check", (CASINO, TABLE, 1))]
            if not spin.won:
                log.append(("la_partage_tables", ()))
    return log


def close_log(
    outcome,
    *,
    spins,
    final_balance,
    base_unit=1,
    initial_balance=100,
    goal=120,
    live_stats=True,
    seconds=0,
    total_time="00:00:00",
):
    points = results_read_before(spins) + [sum(spin.read for spin in spins)]
    balances = [spin.balance for spin in spins] + [final_balance]
    log = []
    if live_stats:
        log += [("update_graph", ("Ascendra", points, balances, 0)), ("keep_alive", ())]
    record = ["05/03/2025", CASINO, "Ascendra", base_unit, initial_balance, goal, final_balance, outcome, total_time]
    log += [
        ("time", ()),
        ("format_time", (seconds,)),
        ("now", ()),
        ("save_balance", (points,)),
        ("save_balance", (balances,)),
        ("save_data", (record,)),
        (
            "send_email",
            (
                CASINO,
                TABLE,
                TO_ADDR,
                outcome,
                CURRENCY,
                base_unit,
                initial_balance,
                final_balance,
                goal,
                total_time,
                "Ascendra",
                {"from_addr": SUPPORT},
            ),
        ),
    ]
    if live_stats:
        log.append(("run", ()))
    return log


def session_log(
    option,
    spins,
    outcome,
    final_balance,
    *,
    chips=None,
    base_unit=1,
    initial_balance=100,
    goal=120,
    live_stats=True,
    light=0,
    before=(),
):
    chips = {base_unit: 1} if chips is None else chips
    return (
        setup_log(
            option,
            base_unit=base_unit,
            initial_balance=initial_balance,
            live_stats=live_stats,
            light=light,
            before=before,
        )
        + spins_log(option, spins, chips=chips, initial_balance=initial_balance, live_stats=live_stats)
        + close_log(
            outcome,
            spins=spins,
            final_balance=final_balance,
            base_unit=base_unit,
            initial_balance=initial_balance,
            goal=goal,
            live_stats=live_stats,
        )
    )


def typed(value):
    """`value` with the type of every number kept, so that 107 and 107.0 differ."""
    if isinstance(value, (list, tuple)):
        return type(value).__name__, [typed(item) for item in value]
    if isinstance(value, Plotvane.Prefix):  # the window's record of a list it was shown
        return "list", [typed(item) for item in value]
    if isinstance(value, dict):
        return "dict", [(typed(key), typed(item)) for key, item in value.items()]
    if isinstance(value, (bool, int, float)):
        return type(value).__name__, value
    return value


def assert_log(expected):
    """The whole ordered call log, values and number types."""
    assert host_log.calls == expected
    assert typed(host_log.calls) == typed(expected)


ANY = mock.ANY
