"""Whole live sessions on the virtual table, compared call by call: the
placing and result halves of every pass, the stake progression, the three
stop conditions and the bet kinds as a session sees them."""

from decimal import Decimal

import host_log
import pytest
import Rotavia
from live_fakes import TABLE, Spin, assert_log, base, booked_stakes, doubled, live, play, session_log  # noqa: F401

RED, BLACK = [1, 3, 5, 7, 9], [2, 4, 6, 8, 10]

SCENARIOS = {
    "three wins in a row": dict(
        results=[1, 3, 5],
        session=dict(number=("red", 3)),
        spins=[base(100, 1, 1, True), doubled(101, 2, 3, True), doubled(103, 4, 5, True)],
        outcome="Won",
        final=107,
    ),
    "a win, then losses back to the base unit": dict(
        results=[1, 2, 4],
        session=dict(number=("red", 3), max_loss=2),
        spins=[base(100, 1, 1, True), doubled(101, 2, 2, False), base(99, 1, 4, False)],
        outcome="Lost",
        final=98,
    ),
    "a zero on a stake of 4 at a la partage table": dict(
        results=[1, 3, 0, 1, 3, 5],
        table=dict(la_partage=["other", TABLE]),
        session=dict(number=("red", 3)),
        spins=[
            base(100, 1, 1, True),
            doubled(101, 2, 3, True),
            doubled(103, 4, 0, False),
            base(101.0, 1, 1, True),
            doubled(102.0, 2, 3, True),
            doubled(104.0, 4, 5, True),
        ],
        outcome="Won",
        final=108.0,
    ),
    "a zero at any other table is a plain loss": dict(
        results=[1, 3, 0, 1, 3, 5],
        table=dict(la_partage=["other"]),
        session=dict(number=("red", 3)),
        spins=[
            base(100, 1, 1, True),
            doubled(101, 2, 3, True),
            doubled(103, 4, 0, False),
            base(99, 1, 1, True),
            doubled(100, 2, 3, True),
            doubled(102, 4, 5, True),
        ],
        outcome="Won",
        final=106,
    ),
    "a stake of 16 is placed at max_color 16, one of 32 is not": dict(
        results=RED,
        table=dict(max_stake=16),
        session=dict(number=("red", 10)),
        spins=[
            base(100, 1, 1, True),
            doubled(101, 2, 3, True),
            doubled(103, 4, 5, True),
            doubled(107, 8, 7, True),
            doubled(115, 16, 9, True),
        ],
        outcome="Table Limit",
        final=131,
    ),
    "losses stop at the loss floor": dict(
        results=BLACK,
        session=dict(number=("red", 3), initial_balance=10, max_loss=3),
        spins=[base(10, 1, 2, False), base(9, 1, 4, False), base(8, 1, 6, False)],
        outcome="Lost",
        final=7,
    ),
    "stop 0 places nothing": dict(results=[], session=dict(number=("red", 0)), spins=[], outcome="Won", final=100),
    "a negative stop places nothing": dict(
        results=[], session=dict(number=("red", -2)), spins=[], outcome="Won", final=100
    ),
}


@pytest.mark.parametrize("live_stats", [True, False], ids=["liveStats", "no window"])
@pytest.mark.parametrize("scenario", SCENARIOS.values(), ids=SCENARIOS.keys())
def test_whole_sessions_leave_the_expected_call_log(live, Ascendra, scenario, live_stats):
    table = Rotavia.reset(results=scenario["results"], **scenario.get("table", {}))
    session = scenario["session"]
    assert play(Ascendra, live_stats=live_stats, **session) is None
    assert_log(
        session_log(
            "red",
            scenario["spins"],
            scenario["outcome"],
            scenario["final"],
            initial_balance=session.get("initial_balance", 100),
            live_stats=live_stats,
        )
    )
    table.confirm_stakes([spin.stake for spin in scenario["spins"]])
    if live_stats:
        table.confirm_stakes(booked_stakes())


def test_the_window_gets_the_same_two_lists_on_every_update(live, Ascendra):
    Rotavia.reset(results=[2, 1, 3])
    play(Ascendra, number=("red", 2))
    import Plotvane

    shown = Plotvane.windows[-1]
    assert len(shown.list_ids) == 2  # the setup's own one-point lists, then the session's two
    assert shown.last_update[1:] == ([0, 1, 2, 3], [100, 99, 100, 102], 0)


def test_a_stake_left_unread_ends_the_session_with_it_booked(live, Ascendra):
    # The table has not closed when the balance, already without the stake,
    # fails the floor test: the result is never read.
    table = Rotavia.reset(results=[2], closing_polls=[1])
    play(Ascendra, number=("red", 3), initial_balance=10, max_loss=1)
    assert_log(session_log("red", [Spin(10, 1, None, False, read=False)], "Lost", 9, initial_balance=10))
    table.confirm_stakes([1])
    assert table.spins == []


BET_KINDS = [
    ("Ascendra on Red", "red", 1, 2),
    ("Ascendra on Black", "black", 2, 1),
    ("Ascendra on Even", "even", 2, 1),
    ("Ascendra on Odd", "odd", 1, 2),
    ("Ascendra on 1-18", "low", 18, 19),
    ("Ascendra on 19-36", "high", 19, 18),
    ("red", "red", 36, 35),  # a bet key given directly resolves to itself
    ("low", "low", 1, 36),
]


@pytest.mark.parametrize("option, key, winning, losing", BET_KINDS)
def test_each_option_clicks_its_bet_and_wins_on_its_numbers(live, Ascendra, option, key, winning, losing):
    table = Rotavia.reset(results=[losing, 0, winning])
    play(Ascendra, number=[option, 1])
    # 0 loses for every bet at a table without la partage
    spins = [base(100, 1, losing, False), base(99, 1, 0, False), base(98, 1, winning, True)]
    assert_log(session_log(key, spins, "Won", 99))
    table.confirm_stakes([1, 1, 1])


@pytest.mark.parametrize(
    "result, booked_as",
    [
        (7.0, "win"),  # equal to a winning number
        ("7", "loss"),  # in no list and not equal to 0
        (37, "loss"),
        (0.0, "zero"),  # equal to 0 at a la partage table
        (False, "zero"),
    ],
)
def test_results_count_by_equality_whatever_their_type(live, Ascendra, result, booked_as):
    Rotavia.reset(results=[result], la_partage=[TABLE])
    play(Ascendra, number=("red", 1), max_loss=1)
    record = Rotavia.table.saved_data[-1]
    final = {"win": 101, "loss": 99, "zero": 99.5}[booked_as]
    assert record[6] == final and type(record[6]) is type(final)


def test_a_wrongly_written_option_fails_at_the_first_chip_click(live, Ascendra):
    Rotavia.reset(results=[1])
    with pytest.raises(TypeError, match="'NoneType' object is not callable"):
        play(Ascendra, number=("Ascendra on red", 3))
    names = host_log.names()
    assert names[-1] == "click_at_base_unit"
    assert "save_data" not in names and "send_email" not in names


def test_a_wrongly_written_option_fails_at_the_first_result_when_no_chip_was_clicked(live, Ascendra, monkeypatch):
    # The session starts while a spin it has no stake in is being decided.
    answers = iter([False, True])

    def can_I_bet(casino, table_name, option):
        host_log.record("can_I_bet", casino, table_name, option)
        return next(answers)

    monkeypatch.setattr(Rotavia, "can_I_bet", can_I_bet)
    monkeypatch.setattr(Rotavia, "bet_time_closed", lambda casino, table_name, option: True)
    monkeypatch.setattr(Rotavia, "result_check", lambda casino, table_name, attempt: 7)
    Rotavia.reset()
    with pytest.raises(KeyError) as raised:
        play(Ascendra, number=("Ascendra on red", 3))
    assert raised.value.args == ("Ascendra on red",)
    assert host_log.names()[-2:] == ["can_I_bet", "can_I_bet"]


def test_chips_of_one_base_unit_go_on_in_the_mappings_own_order(live, Ascendra, monkeypatch):
    def find_best_combination(casino, table_name, currency, base_unit, version):
        host_log.record("find_best_combination", casino, table_name, currency, base_unit, version)
        return {0.2: 2, 2: 1, 0.5: 1, 1: 1}

    monkeypatch.setattr(Rotavia, "find_best_combination", find_best_combination)
    table = Rotavia.reset(results=[2, 1])
    play(Ascendra, base_unit=3.9, number=("red", 1), live_stats=False)
    placed = [
        args[3] if name == "click_at_base_unit" else "chip"
        for name, args in host_log.calls
        if name in ("click_at_base_unit", "click_on_red")
    ]
    assert placed == [0.2, "chip", "chip", 2, "chip", 0.5, "chip", 1, "chip"] * 2
    table.confirm_stakes([Decimal("3.9")] * 2)


def test_an_odd_screen_size_gives_a_fractional_centre(live, Ascendra, monkeypatch):
    monkeypatch.setattr("pyautogui.screen", (1365, 767))
    Rotavia.reset(results=[1])
    play(Ascendra, number=("red", 1))
    assert [args for name, args in host_log.calls if name == "click_at"] == [(682.5, 383.5)] * 2


def test_the_half_stake_of_a_zero_is_rounded_but_the_sum_is_not(live, Ascendra):
    Rotavia.reset(results=[0], la_partage=[TABLE])
    play(Ascendra, base_unit=0.4, initial_balance=10.1, max_loss=0.5, number=("red", 3))
    assert Rotavia.table.saved_data[-1][6:8] == [9.7 + 0.2, "Lost"]  # 9.899999999999999, not 9.9
