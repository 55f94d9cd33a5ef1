"""The end of a live session: the outcome word, the session's length and
date, the record and curve handed to the host, the report e-mail, the
window's own loop, and what a failure there leaves undone."""

import host_log
import pytest
import Rotavia
from live_fakes import TABLE, FakeTime, live, play  # noqa: F401

WIN_STREAK_THEN_ZERO = {4: [1, 3, 5, 7, 0], 3: [1, 3, 5, 0], 2: [1, 3, 0]}


@pytest.mark.parametrize(
    "results, table, session, outcome, balance",
    [
        ([1, 3, 5], {}, dict(number=("red", 3)), "Won", 107),
        ([2, 4, 6], {}, dict(number=("red", 3), initial_balance=10, max_loss=3), "Lost", 7),
        # a first stake that could go below the floor: nothing played, so not lost
        ([], {}, dict(number=("red", 3), initial_balance=10, max_loss=3, base_unit=4), "Tied", 10),
        # two half returns and a win: back where it started when the stake outgrows the table
        ([0, 0, 1], {"la_partage": [TABLE], "max_stake": 1}, dict(number=("red", 3)), "Tied", 100.0),
        # a first stake beyond the table's limit: nothing played, nothing lost
        ([], {"max_stake": 16}, dict(number=("red", 3), base_unit=32), "Tied", 100),
        ([1, 3, 5, 7, 9], {"max_stake": 16}, dict(number=("red", 10)), "Table Limit", 131),
        # the last stake of 128 is placed but the table never closes: 110 - 128 is
        # below the floor of 90, so the session counts as lost, not as the limit
        (
            WIN_STREAK_THEN_ZERO[4] + WIN_STREAK_THEN_ZERO[3] + WIN_STREAK_THEN_ZERO[2] + [1, 3, 5, 7, 9, 12, 14],
            {"la_partage": [TABLE], "max_stake": 128, "closing_polls": [0] * 19 + [1]},
            dict(number=("red", 8), max_loss=10),
            "Lost",
            110.0,
        ),
    ],
    ids=[
        "won",
        "lost at the floor",
        "tied at the floor",
        "tied",
        "tied at the limit",
        "table limit",
        "lost rather than table limit",
    ],
)
def test_outcome_words(live, Ascendra, results, table, session, outcome, balance):
    Rotavia.reset(results=results, **table)
    play(Ascendra, **session)
    record = Rotavia.table.saved_data[-1]
    assert record[6:8] == [balance, outcome] and type(record[6]) is type(balance)
    sent = [args for name, args in host_log.calls if name == "send_email"]
    assert [args[3] for args in sent] == [outcome]


def test_the_session_length_is_whole_seconds(live, Ascendra):
    Ascendra.time = FakeTime(times=[1000.0, 1059.9])
    Rotavia.reset(results=[1])
    play(Ascendra, number=("red", 1))
    assert [args for name, args in host_log.calls if name == "format_time"] == [(59,)]
    assert Rotavia.table.saved_data[-1][8] == "00:00:59"


def test_the_date_is_the_local_date_of_the_close(live, Ascendra):
    import datetime

    Ascendra.datetime = datetime.datetime
    Rotavia.reset(results=[1])
    play(Ascendra, number=("red", 1))
    assert Rotavia.table.saved_data[-1][0] == datetime.datetime.now().strftime("%d/%m/%Y")


def test_the_e_mail_names_the_support_address_as_its_sender(live, Ascendra, monkeypatch):
    monkeypatch.setenv("ASCENDRA_SUPPORT_ADDRESS", "help@casino-tools.example")
    Rotavia.reset(results=[1])
    play(Ascendra, number=("red", 1))
    [(name, args)] = [call for call in host_log.calls if call[0] == "send_email"]
    assert args[-1] == {"from_addr": "help@casino-tools.example"}


def fail_on(module, operation, monkeypatch):
    original = getattr(module, operation)

    def failing(*args, **kwargs):
        original(*args, **kwargs)
        raise RuntimeError(operation)

    monkeypatch.setattr(module, operation, failing)


@pytest.mark.parametrize(
    "operation, last_calls",
    [
        ("format_time", ["time", "format_time"]),
        ("save_balance", ["now", "save_balance"]),
        ("save_data", ["save_balance", "save_data"]),
        ("send_email", ["save_data", "send_email"]),
    ],
)
def test_a_failure_at_the_close_stops_the_steps_after_it(live, Ascendra, monkeypatch, operation, last_calls):
    fail_on(Ascendra if operation == "send_email" else Rotavia, operation, monkeypatch)
    Rotavia.reset(results=[1])
    with pytest.raises(RuntimeError, match=operation):
        play(Ascendra, number=("red", 1))
    assert host_log.names()[-2:] == last_calls


def test_a_failing_window_run_propagates_after_the_e_mail(live, Ascendra, monkeypatch):
    import Plotvane

    fail_on(Plotvane.Plotvane, "run", monkeypatch)
    Rotavia.reset(results=[1])
    with pytest.raises(RuntimeError, match="run"):
        play(Ascendra, number=("red", 1))
    assert host_log.names()[-2:] == ["send_email", "run"]


def test_a_tied_session_still_sends_its_outcome_and_runs_the_window(live, Ascendra):
    Rotavia.reset(max_stake=16)
    play(Ascendra, number=("red", 3), base_unit=32)
    assert host_log.names()[-2:] == ["send_email", "run"]
    assert [args[3] for name, args in host_log.calls if name == "send_email"] == ["Tied"]
