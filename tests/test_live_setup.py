"""The start of a live session: where the option and the stop-wins count come
from, the rounding of the amounts, the start hold, and the failures that end
a session before its first stake."""

import json
from decimal import Decimal

import host_log
import pytest
import Rotavia
from conftest import write_form
from leak_check import assert_no_leaks, assert_raises_without_leaks, fresh
from live_fakes import (  # noqa: F401
    ANY,
    CASINO,
    CURRENCY,
    TABLE,
    TO_ADDR,
    VERSION,
    assert_log,
    base,
    doubled,
    live,
    play,
    session_log,
)

BLACK_WINS = [2, 4, 6]
BLACK_SESSION = [base(100, 1, 2, True), doubled(101, 2, 4, True), doubled(103, 4, 6, True)]


@pytest.mark.parametrize("number", [0, 0.0, False])
def test_number_zero_takes_the_form_and_leaves_the_file_empty(live, Ascendra, appdata, number):
    write_form(appdata, option="Ascendra on Black", stop="3")
    Rotavia.reset(results=BLACK_WINS)
    play(Ascendra, number=number)
    assert_log(session_log("black", BLACK_SESSION, "Won", 107))
    assert appdata.read_text() == ""


def test_the_form_is_unpacked_by_the_modules_process_data_once_per_item(live, Ascendra, appdata):
    write_form(appdata, option="Ascendra on Black", stop=3)
    unpacked = []
    process_data = Ascendra.process_data

    def counting(data):
        unpacked.append(data)
        return process_data(data)

    Ascendra.process_data = counting
    Rotavia.reset(results=BLACK_WINS)
    play(Ascendra, number=0)
    assert len(unpacked) == 2 and unpacked[0] is unpacked[1]


def test_an_empty_form_file_is_read_again_until_the_host_writes_it(live, Ascendra, appdata):
    appdata.parent.mkdir(parents=True)
    appdata.write_text("")
    waits = []

    def host_saves_the_form_on_the_third_wait(seconds):
        waits.append(seconds)
        if len(waits) == 3:
            write_form(appdata, option="Ascendra on Black", stop=3.7)

    live.on_sleep = host_saves_the_form_on_the_third_wait
    Rotavia.reset(results=BLACK_WINS)
    play(Ascendra, number=0)
    assert_log(session_log("black", BLACK_SESSION, "Won", 107, before=[("sleep", (ANY,))] * 3))
    assert json.loads(appdata.read_text())["option_menu_ascendra"] == "Ascendra on Black"  # it stays


@pytest.mark.parametrize(
    "number, key, results",
    [
        (["red", 3], "red", [1, 3, 5]),
        (("Ascendra on Black", 3), "black", BLACK_WINS),
    ],
)
def test_a_caller_given_pair_leaves_the_form_file_alone(live, Ascendra, appdata, number, key, results):
    content = write_form(appdata, option="Ascendra on Odd", stop=1)
    Rotavia.reset(results=results)
    play(Ascendra, number=number)
    assert Rotavia.table.saved_data[-1][7] == "Won"
    assert {args[2] for name, args in host_log.calls if name in ("is_light", "can_I_bet")} == {key}
    assert json.loads(appdata.read_text()) == content


def test_a_caller_given_count_is_used_without_conversion(live, Ascendra):
    # int would make 2.5 into 2; compared as given, the session needs three wins.
    Rotavia.reset(results=[1, 3, 5])
    play(Ascendra, number=("red", 2.5))
    assert Rotavia.table.stakes == [1, 2, 4]


def test_amounts_are_rounded_to_cents_and_the_base_unit_is_passed_on_as_given(live, Ascendra):
    table = Rotavia.reset(results=[2, 1], chips=[0.1, 0.01, 0.005])
    play(Ascendra, base_unit=0.125, initial_balance=100.456, goal=150.555, max_loss=10, number=("red", 1))
    # 100.46 - 0.12 is 100.33999999999999 before it is rounded
    spins = [base(100.46, 0.12, 2, False), base(100.34, 0.12, 1, True)]
    assert_log(
        session_log(
            "red",
            spins,
            "Won",
            100.46,
            base_unit=0.125,
            initial_balance=100.46,
            goal=150.56,
            chips={0.1: 1, 0.01: 2, 0.005: 1},
        )
    )
    # the chips make one base unit as given, while the session booked it rounded
    assert table.stakes == [Decimal("0.125")] * 2


@pytest.mark.parametrize("light", [1, 500])
def test_the_start_hold_mutes_and_speaks_once_and_keeps_asking(live, Ascendra, light):
    Rotavia.reset(light_polls=light)
    play(Ascendra, number=("red", 0))
    assert_log(session_log("red", [], "Won", 100, light=light))


def form_without_stop(path):
    path.parent.mkdir(parents=True)
    path.write_text(json.dumps({"option_menu_ascendra": "Ascendra on Red"}))


def form_with_stop(value):
    def write(path):
        write_form(path, stop=value)

    return write


def short_max_bets(monkeypatch):
    monkeypatch.setattr(Rotavia, "max_bets", lambda casino, table_name: [1, 2, 3, 4, 5, 6])


def three_screen_values(monkeypatch):
    monkeypatch.setattr("pyautogui.screen", (1920, 1080, 2))


def no_click_on_odd(monkeypatch):
    monkeypatch.delattr(Rotavia, "click_on_odd")


@pytest.mark.parametrize(
    "number, form, host, error, calls",
    [
        (0, form_with_stop(""), None, ValueError, ["time"]),
        (0, form_without_stop, None, TypeError, ["time"]),
        (0, None, None, FileNotFoundError, ["time"]),
        (5, None, None, TypeError, ["time"]),
        (None, None, None, TypeError, ["time"]),
        ([], None, None, IndexError, ["time"]),
        (["red"], None, None, IndexError, ["time"]),
        (["red", 3], None, no_click_on_odd, AttributeError, ["time"]),
        (["red", 3], None, short_max_bets, IndexError, ["time"]),
        (["red", 3], None, three_screen_values, ValueError, ["time", "max_bets", "size"]),
    ],
    ids=[
        "stop not a number",
        "stop missing",
        "no form file",
        "number an int",
        "number None",
        "number empty",
        "number one item",
        "click operation missing",
        "max_bets too short",
        "screen not two values",
    ],
)
def test_setup_failures_end_the_session_before_any_stake(
    live, Ascendra, appdata, monkeypatch, number, form, host, error, calls
):
    if form is not None:
        form(appdata)
    if host is not None:
        host(monkeypatch)
    with pytest.raises(error):
        play(Ascendra, number=number)
    assert host_log.names() == calls


def session_arguments(number):
    """Ascendra_Strategy's eleven arguments, each built now (see leak_check);
    liveStats is a true int, as a bool could not show a leak."""
    return fresh(CASINO, TABLE, CURRENCY, 300, 30000, 36000, 15000, number, TO_ADDR, VERSION, 1000)


def test_repeated_sessions_do_not_leak(live, Ascendra):
    import Plotvane

    arguments = session_arguments(("red", 300))

    def session():
        Rotavia.reset(results=[1, 2, 3, 5, 7, 0, 1, 3, 5], la_partage=[arguments[1]])
        Plotvane.windows.clear()
        host_log.clear()  # the call log grows by design
        Ascendra.Ascendra_Strategy(*arguments)

    assert_no_leaks(session, *arguments, *arguments[7], repeat=100)


@pytest.mark.parametrize(
    "number, error",
    [
        (("Ascendra on red", 300), TypeError),  # fails at the first chip click
        (["red"], IndexError),  # fails in the setup
    ],
)
def test_failing_sessions_do_not_leak(live, Ascendra, number, error):
    import Plotvane

    arguments = session_arguments(number)

    def session():
        Rotavia.reset(results=[1])
        Plotvane.windows.clear()
        host_log.clear()
        Ascendra.Ascendra_Strategy(*arguments)

    assert_raises_without_leaks(session, error, *arguments, *arguments[7], repeat=100)
