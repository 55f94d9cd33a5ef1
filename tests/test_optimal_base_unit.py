"""Ascendra_Optimal_Base_Unit: the host's candidates, the eligibility test, a
quiet success percentage per eligible candidate (the stop-wins count read from
the form data once per search), and the first best candidate."""

import json
import random
import sys
import textwrap
import types

import analysis_model
import pytest
from analysis_model import cycling_wheel
from conftest import interrupted_child, write_form
from leak_check import assert_no_leaks, assert_raises_without_leaks, fresh

MESSAGE = "Please wait while calculating the optimal base unit ..."
SEQUENCE = random.Random("search wheel").choices(range(37), k=991)


class Host:
    """Stands in for Rotavia: get_base_units answers `candidates`."""

    def __init__(self, candidates):
        self.candidates = candidates
        self.calls = []

    def get_base_units(self, *args):
        self.calls.append(args)
        if isinstance(self.candidates, Exception):
            raise self.candidates
        return self.candidates


class RecordedPercentage:
    """Stands in for Ascendra_Percentage: answers `percentages[candidate]`."""

    def __init__(self, percentages=None):
        self.percentages = percentages or {}
        self.calls = []

    def __call__(self, *args):
        self.calls.append(args)
        return self.percentages.get(args[0], 50.0)


@pytest.fixture
def search(Ascendra):
    """Runs a search for `candidates` with the host's percentage replaced."""

    def run(candidates, initial_balance, goal, max_loss, percentages=None):
        Ascendra.Rotavia = host = Host(candidates)
        Ascendra.Ascendra_Percentage = percentage = RecordedPercentage(percentages)
        result = Ascendra.Ascendra_Optimal_Base_Unit("casino", "table", "EUR", initial_balance, goal, max_loss)
        return result, [args[0] for args in percentage.calls], host, percentage

    return run


@pytest.mark.parametrize(
    "candidates, amounts, percentages, result, runs",
    [
        # 5 > goal 3: not eligible, its entry is 0.0
        ([1, 2, 5], (100, 3, 4), {1: 10.0, 2: 20.0}, (2, 20.0), [1, 2]),
        # equal to the goal, the initial balance or the loss limit is eligible
        ([3, 4], (3, 4, 4), {3: 1.0, 4: 2.0}, (3, 1.0), [3]),
        ([3, 4], (4, 5, 3), {3: 1.0}, (3, 1.0), [3]),
        ([3, 4], (4, 4, 4), {3: 1.0, 4: 2.0}, (4, 2.0), [3, 4]),
        # goal 0: nothing eligible, nothing simulated, the first candidate with 0.0
        ([0.5, 1, 2], (100, 0, 10), {}, (0.5, 0.0), []),
        # among equal best percentages the first wins
        ([1, 2, 3], (100, 10, 10), {1: 30.0, 2: 40.0, 3: 40.0}, (2, 40.0), [1, 2, 3]),
        # the first candidate ineligible, every eligible one at 0.0: the first is returned
        ([20, 1, 2], (100, 10, 10), {1: 0.0, 2: 0.0}, (20, 0.0), [1, 2]),
        # the host's order, as given; a tuple works as well as a list
        ((2, 1), (100, 10, 10), {1: 60.0, 2: 60.0}, (2, 60.0), [2, 1]),
    ],
)
def test_the_first_best_eligible_candidate_is_chosen(search, candidates, amounts, percentages, result, runs):
    chosen, run_for, host, percentage = search(candidates, *amounts, percentages)
    assert chosen == result and run_for == runs
    assert all(args[1:] == amounts + (True,) for args in percentage.calls)  # quiet, amounts unchanged
    assert host.calls == [("casino", "table", "EUR")]


def test_the_candidate_comes_back_as_the_host_gave_it(search):
    candidate = 10**30 + 7  # an int object of the host's own
    (chosen, percentage), *_ = search([candidate], 10**31, 10**31, 10**31, {candidate: 12})
    assert chosen is candidate and percentage == 12
    (chosen, percentage), *_ = search([1], 100, 0, 10)
    assert type(chosen) is int and type(percentage) is float


class Candidate:
    """A candidate that records the amounts it is compared with."""

    def __init__(self, answers):
        self.answers = list(answers)
        self.compared = []

    def __le__(self, other):
        self.compared.append(other)
        return self.answers.pop(0)


@pytest.mark.parametrize(
    "answers, compared",
    [
        ([True, True, True], ["goal", "initial_balance", "max_loss"]),
        ([False], ["goal"]),
        ([True, False], ["goal", "initial_balance"]),
        ([True, True, 0], ["goal", "initial_balance", "max_loss"]),
    ],
)
def test_eligibility_compares_with_goal_then_initial_balance_then_max_loss(search, answers, compared):
    candidate = Candidate(answers)
    _, runs, _, _ = search([candidate], "initial_balance", "goal", "max_loss")
    assert candidate.compared == compared
    assert runs == ([candidate] if all(answers) else [])


@pytest.mark.parametrize(
    "candidates, error, runs",
    [
        (RuntimeError("host"), RuntimeError, 0),
        ([], ValueError, 0),  # max() of an empty list
        ([1, "a", 2], TypeError, 1),  # "a" <= 10 at the eligibility test
        (iter([1, 2]), TypeError, 2),  # walked in full, then not subscriptable
    ],
)
def test_failures(Ascendra, capsys, candidates, error, runs):
    Ascendra.Rotavia = Host(candidates)
    Ascendra.Ascendra_Percentage = percentage = RecordedPercentage()
    with pytest.raises(error) as caught:
        Ascendra.Ascendra_Optimal_Base_Unit("casino", "table", "EUR", 100, 10, 10)
    assert capsys.readouterr().out == MESSAGE + "\n"
    assert len(percentage.calls) == runs
    if runs == 2:
        assert str(caught.value) == "'list_iterator' object is not subscriptable"


def test_an_error_in_a_percentage_run_stops_the_search(search, Ascendra):
    def failing(*args):
        raise ZeroDivisionError

    Ascendra.Rotavia = Host([1, 2])
    Ascendra.Ascendra_Percentage = failing
    with pytest.raises(ZeroDivisionError):
        Ascendra.Ascendra_Optimal_Base_Unit("casino", "table", "EUR", 100, 10, 10)


# -- with the module's own percentage -------------------------------------------


def refuse_to_wait(seconds):
    raise AssertionError("the search waited for the host to save the form again")


@pytest.mark.parametrize(
    "candidates, amounts",
    [
        ([0.5, 1, 2, 5, 10], (100, 6, 40)),
        ([1, 2, 3, 25], (100.5, 12.25, 30.0)),
    ],
)
def test_the_search_matches_the_model_and_reads_the_form_once(Ascendra, appdata, capsys, candidates, amounts):
    """Later candidates use the `stop` that the first run took from the form:
    the file is empty after that run, and the search does not wait for it."""
    write_form(appdata, stop=3)
    Ascendra.Rotavia = Host(candidates)
    Ascendra.Quotalis = types.SimpleNamespace(spin_wheel=cycling_wheel(SEQUENCE))
    Ascendra.time = types.SimpleNamespace(sleep=refuse_to_wait)
    expected = analysis_model.optimal_base_unit(candidates, *amounts, 3, cycling_wheel(SEQUENCE))
    assert Ascendra.Ascendra_Optimal_Base_Unit("casino", "table", "EUR", *amounts) == expected
    assert capsys.readouterr().out == MESSAGE + "\n"
    assert appdata.stat().st_size == 0 and Ascendra.stop == 3


def test_a_search_without_eligible_candidates_leaves_the_form_alone(Ascendra, appdata):
    saved = write_form(appdata, stop=3)
    Ascendra.Rotavia = Host([5, 10])
    assert Ascendra.Ascendra_Optimal_Base_Unit("casino", "table", "EUR", 100, 1, 10) == (5, 0.0)
    assert json.loads(appdata.read_text()) == saved


def test_the_simulated_hosts_base_units(Ascendra, appdata, table):
    write_form(appdata, stop=2)
    chosen, percentage = Ascendra.Ascendra_Optimal_Base_Unit("casino", "table", "EUR", 100, 3, 20)
    assert chosen in table.base_units and 0.0 < percentage <= 100.0


def test_no_leaks(Ascendra, appdata):
    Ascendra.Quotalis = types.SimpleNamespace(spin_wheel=cycling_wheel(SEQUENCE))
    Ascendra.print = lambda *args: None
    arguments = fresh("casino", "table", "EUR", 30000, 1800, 12000)  # see leak_check

    def run(candidates):
        write_form(appdata, stop=3)
        Ascendra.Rotavia = Host(candidates)
        return Ascendra.Ascendra_Optimal_Base_Unit(*arguments)

    candidates = fresh([150.0, 300, 600, 15000])
    assert_no_leaks(lambda: run(candidates), *arguments, candidates, *candidates, repeat=10, warmup=2, new_result=True)
    assert_raises_without_leaks(lambda: run(iter([1, 2])), TypeError, *arguments, repeat=10)
    assert_raises_without_leaks(lambda: run([]), ValueError, *arguments)


# -- Ctrl-C -------------------------------------------------------------------

CHILD = textwrap.dedent("""
    import itertools, json, os, pathlib, sys, time, types
    import Ascendra
    form = pathlib.Path(os.environ["APPDATA"], "Brellinor", "form_data.txt")
    form.parent.mkdir(parents=True)
    form.write_text(json.dumps({"ascendra_stop_wins": 3}))
    # a wheel of C code: no Python runs per spin, so only the module's own
    # checks can notice the signal
    Ascendra.Quotalis = types.SimpleNamespace(spin_wheel=itertools.cycle(range(37)).__next__)
    Ascendra.Rotavia = types.SimpleNamespace(get_base_units=lambda *args: [1] * 100000)
    try:
        Ascendra.Ascendra_Optimal_Base_Unit("casino", "table", "EUR", 100, 10, 40)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
""")


@pytest.mark.skipif(sys.platform == "win32", reason="sends SIGINT")
def test_ctrl_c_stops_a_long_search(tmp_path):
    # The message says the search has begun; half a second later it is past
    # the form data, into the sessions. The whole search would take hours.
    out, code = interrupted_child(CHILD, first_line=MESSAGE, delay=0.5, APPDATA=str(tmp_path))
    assert out == "interrupted\n" and code == 0
