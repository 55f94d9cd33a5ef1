"""The simulated host as the tool plays it: a long session costs it the same
per spin however long it runs (no call log unless a test turns it on, no
ledger of every spin when the table is reset without one, a window that holds
what it shows), and `ascendra play` looks at the form-data file only at the
steps where the module reads it."""

import subprocess
import sys
import tracemalloc

import host_log
import Plotvane
import pytest
import Rotavia
from conftest import SIMULATED_HOST
from live_fakes import SCREEN, SUPPORT, FakeDatetime, FakeTime, play, send_email_recorder


@pytest.fixture
def quiet(Ascendra, monkeypatch):
    """The module with fast time, a fixed date and a recorded e-mail, and the
    host's call log as the tool leaves it: off."""
    Ascendra.time = FakeTime()
    Ascendra.datetime = FakeDatetime
    Ascendra.send_email = send_email_recorder
    monkeypatch.setenv("ASCENDRA_SUPPORT_ADDRESS", SUPPORT)
    monkeypatch.setattr("pyautogui.screen", SCREEN)
    yield
    Plotvane.windows.clear()


def long_session(Ascendra, max_loss, **table):
    """A session that ends at the loss floor after about 2 * max_loss spins:
    the stop count and the table's limit are never reached."""
    Plotvane.windows.clear()
    fresh = Rotavia.reset(seed=7, max_stake=10**9, balance=10**6, **table)
    play(Ascendra, base_unit=1, initial_balance=10**6, goal=10, max_loss=max_loss, number=("red", 60))
    assert fresh.saved_data[-1][7] == "Lost"
    return fresh


def held_by_the_host(Ascendra, max_loss):
    """(spins, bytes the simulated host's own code holds after the session)."""
    tracemalloc.start()
    try:
        table = long_session(Ascendra, max_loss, ledger=False)
        snapshot = tracemalloc.take_snapshot()
    finally:
        tracemalloc.stop()
    mine = snapshot.filter_traces([tracemalloc.Filter(True, str(SIMULATED_HOST / "*.py"))])
    return len(table.spins), sum(stat.size for stat in mine.statistics("filename"))


def test_a_long_session_costs_the_host_the_same_per_spin(quiet, Ascendra):
    short_spins, short_bytes = held_by_the_host(Ascendra, 1000)
    long_spins, long_bytes = held_by_the_host(Ascendra, 4000)
    assert long_spins > 3 * short_spins > 3000
    # What stays is the window's one copy of the two lists it was shown, about
    # 30 bytes a spin. A record per update is about 240, a ledger of every
    # spin about 290, the call log about 1,500.
    per_spin = (long_bytes - short_bytes) / (long_spins - short_spins)
    assert per_spin < 64, f"{per_spin:.0f} bytes a spin"
    assert host_log.calls == []
    window = Plotvane.windows[-1]
    assert window.update_count == long_spins + 2  # the opening and closing points too
    _, spins, balances, _ = window.last_update
    assert list(spins) == list(range(long_spins + 1))
    assert balances[-1] == Rotavia.table.saved_data[-1][6]


def test_the_call_log_records_only_while_on():
    host_log.record("before", 1)
    with host_log.recording() as calls:
        host_log.record("during", 2)
    host_log.record("after", 3)
    assert calls == host_log.calls == [("during", (2,))]
    host_log.start()
    host_log.record("on again", 4)
    host_log.stop()
    host_log.record("off again", 5)
    assert host_log.names() == ["on again"]
    host_log.clear()


def test_a_table_without_a_ledger_answers_its_count_and_last_spin_as_a_full_one(quiet, Ascendra):
    full = long_session(Ascendra, 300)
    bare = long_session(Ascendra, 300, ledger=False)
    assert (len(bare.spins), len(bare.stakes)) == (len(full.spins), len(full.stakes))
    assert len(full.spins) > 300
    assert (bare.spins[-1], bare.stakes[-1]) == (full.spins[-1], full.stakes[-1])
    assert bare.spins[len(bare.spins) - 1] == full.spins[-1]
    with pytest.raises(IndexError, match="not kept"):
        bare.spins[0]
    # Iterating must refuse, not stop quietly at the first entry not kept.
    with pytest.raises(TypeError, match="not kept"):
        list(bare.spins)
    with pytest.raises(TypeError, match="not kept"):
        bare.confirm_stakes([])


# A child process plays with `os.stat` and `open` counted on the form-data file.
COUNTED_PLAY = """
import os, sys
counts = {"stat": 0, "open": 0}
real_stat = os.stat
def counted_stat(path, *args, **kwargs):
    counts["stat"] += str(path).endswith("form_data.txt")
    return real_stat(path, *args, **kwargs)
os.stat = counted_stat
def audit(event, args):
    if event == "open" and str(args[0]).endswith("form_data.txt"):
        counts["open"] += 1
sys.addaudithook(audit)
from ascendra_tools.cli import main
status = main(sys.argv[1:])
print(counts["stat"], counts["open"], file=sys.stderr)
sys.exit(status)
"""


def form_file_calls(tmp_path, max_loss, choice):
    done = subprocess.run(
        [sys.executable, "-c", COUNTED_PLAY, "play", "--json", "--progress=never", "--seed=7", "--base-unit=1"]
        + ["--initial-balance=1000000", f"--max-loss={max_loss}", "--max-stake=1000000000", f"--out={tmp_path}"]
        + choice,
        capture_output=True,
        text=True,
        cwd=tmp_path,  # not the checkout: the installed tool is the one run
        timeout=120,
    )
    assert done.returncode == 0, done.stderr  # 0: the report e-mail found the form and went out
    stats, opens = map(int, done.stderr.split()[-2:])
    return stats, opens


@pytest.mark.parametrize(
    "choice",
    [[], ["--option", "black", "--stop", "60"]],
    ids=["the module reads the form at the start and at the end", "only at the end"],
)
def test_play_looks_at_the_form_file_only_where_the_module_reads_it(tmp_path, choice):
    if not choice:
        # The stop count from the saved form: one the session never reaches.
        appdata = tmp_path / "appdata"
        (appdata / "Brellinor").mkdir(parents=True)
        (appdata / "Brellinor" / "form_data.txt").write_text(
            '{"option_menu_ascendra": "Ascendra on Red", "ascendra_stop_wins": "60"}'
        )
        choice = ["--appdata", str(appdata)]
    short = form_file_calls(tmp_path, 500, choice)
    long = form_file_calls(tmp_path, 5000, choice)
    assert short == long
    assert short[0] < 10
