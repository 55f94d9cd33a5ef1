"""Ascendra_Percentage: the start message, the stop-wins count from the form
data, 10000 sessions through the module's Ascendra_Simulator, and the share
of "yes" as a float."""

import functools
import random
import sys
import textwrap
import types
from decimal import Decimal

import analysis_model
import pytest
from analysis_model import Wheel, WheelExhausted, cycling_wheel
from conftest import interrupted_child, write_form
from leak_check import assert_no_leaks, assert_raises_without_leaks, fresh

MESSAGE = "Please wait while calculating the probability ..."
SEQUENCE = random.Random("percentage wheel").choices(range(37), k=997)


@pytest.fixture
def form(appdata):
    write_form(appdata, stop=3)
    return appdata


class ScriptedSimulator:
    """Stands in for Ascendra_Simulator: answers from `answer(call_number)`."""

    def __init__(self, answer):
        self.answer = answer
        self.calls = []

    def __call__(self, *args):
        self.calls.append(args)
        return self.answer(len(self.calls))


@pytest.mark.parametrize("yes_count, expected", [(5234, 52.34), (10000, 100.0), (0, 0.0), (1, 0.01), (9999, 99.99)])
def test_the_result_is_the_share_of_yes_in_percent_as_a_float(Ascendra, form, yes_count, expected):
    Ascendra.Ascendra_Simulator = simulator = ScriptedSimulator(lambda n: "yes" if n <= yes_count else "no")
    amounts = (0.5, 100, 2.5, 10)
    result = Ascendra.Ascendra_Percentage(*amounts, True)
    assert type(result) is float and result == expected
    assert len(simulator.calls) == 10000
    assert all(all(a is b for a, b in zip(args, amounts)) for args in simulator.calls)


class EqualsEverything:
    def __eq__(self, other):
        return True


class YesText(str):
    pass


@pytest.mark.parametrize(
    "answer, counts",
    [
        ("yes", True),
        (YesText("yes"), True),
        (EqualsEverything(), True),  # Python's ==, the answer's own first
        ("no", False),
        ("YES", False),
        (None, False),
        (1, False),
    ],
)
def test_a_session_counts_when_its_answer_equals_yes(Ascendra, form, answer, counts):
    Ascendra.Ascendra_Simulator = ScriptedSimulator(lambda n: answer)
    assert Ascendra.Ascendra_Percentage(1, 100, 0, 10, True) == (100.0 if counts else 0.0)


def test_the_simulator_is_looked_up_before_every_session(Ascendra, form):
    def first(n):
        if n == 3:
            Ascendra.Ascendra_Simulator = ScriptedSimulator(lambda n: "no")
        return "yes"

    Ascendra.Ascendra_Simulator = ScriptedSimulator(first)
    assert Ascendra.Ascendra_Percentage(1, 100, 0, 10, True) == 0.03


@pytest.mark.parametrize("holder", ["namespace", "module"])  # a module's wheel plays sessions back to back
def test_a_wheel_may_rebind_the_simulator_during_a_session(Ascendra, form, holder):
    # every session loses three times and ends "no"; the 30th spin ends the
    # 10th session, then the host's simulator answers the other 9990
    spins = []

    def wheel():
        spins.append(1)
        if len(spins) == 30:
            Ascendra.Ascendra_Simulator = ScriptedSimulator(lambda n: "yes")
        return 0

    Ascendra.Quotalis = types.SimpleNamespace() if holder == "namespace" else types.ModuleType("Quotalis")
    Ascendra.Quotalis.spin_wheel = wheel
    assert Ascendra.Ascendra_Percentage(1, 100, 1, 3, True) == 99.9
    assert len(spins) == 30


class SpinCounter:
    """A wheel of Python code over a fixed random sequence that lets the
    host change something at its spin `at`, and counts its spins."""

    def __init__(self, at, change):
        self.results = cycling_wheel(SEQUENCE)
        self.at, self.change, self.spins = at, change, 0

    def __call__(self):
        self.spins += 1
        if self.spins == self.at:
            self.change()
        return self.results()


@pytest.mark.parametrize("change", ["stop", "round", "spin_wheel"])
def test_a_wheel_may_rebind_names_in_the_middle_of_a_run(Ascendra, form, change):
    # The module keeps the names it reads while nothing changes them; a
    # change from inside the 500th call counts from the next read on.
    later = SpinCounter(0, None)
    rounded = []

    def spy(value, digits):
        rounded.append(value)
        return round(value, digits)

    def rebind():
        if change == "stop":
            Ascendra.stop = 0  # no session bets any more
        elif change == "round":
            Ascendra.round = spy
        else:
            Ascendra.Quotalis.spin_wheel = later

    Ascendra.Quotalis = types.ModuleType("Quotalis")
    Ascendra.Quotalis.spin_wheel = wheel = SpinCounter(500, rebind)
    result = Ascendra.Ascendra_Percentage(1, 100, 5, 40, True)
    if change == "stop":
        assert wheel.spins == 500
    elif change == "round":  # the spy rounds as round does
        assert rounded and result == analysis_model.percentage(1, 100, 5, 40, 3, cycling_wheel(SEQUENCE))
    else:
        assert wheel.spins == 500 and later.spins > 0


class Truth:
    def __init__(self, value):
        self.value = value

    def __bool__(self):
        if isinstance(self.value, Exception):
            raise self.value
        return self.value


@pytest.mark.parametrize(
    "quiet, printed",
    [
        (False, True),
        (0, True),
        ("", True),
        ([], True),
        (Truth(False), True),
        (True, False),
        (1, False),
        ("no", False),
        (Truth(True), False),
    ],
)
def test_the_message_is_printed_unless_quiet(Ascendra, form, capsys, quiet, printed):
    Ascendra.Ascendra_Simulator = ScriptedSimulator(lambda n: "no")
    Ascendra.Ascendra_Percentage(1, 100, 0, 10, quiet)
    assert capsys.readouterr().out == (MESSAGE + "\n" if printed else "")


def test_the_message_comes_first_through_the_print_global(Ascendra, appdata):
    lines = []
    Ascendra.print = lambda *args: lines.append((args, appdata.parent.exists()))
    with pytest.raises(FileNotFoundError):  # no form: the read sequence fails after the message
        Ascendra.Ascendra_Percentage(1, 100, 0, 10, False)
    assert lines == [((MESSAGE,), False)]


def test_a_failing_truth_test_of_quiet_propagates_before_the_form_is_read(Ascendra, form):
    with pytest.raises(ZeroDivisionError):
        Ascendra.Ascendra_Percentage(1, 100, 0, 10, Truth(ZeroDivisionError()))
    assert form.stat().st_size > 0


@pytest.mark.parametrize(
    "stop, amounts, expected",
    [
        (0, (1, 100, 0, 10), 100.0),  # no bet: every session keeps its balance
        (0, (1, 100, 0.5, 10), 0.0),
        (0, (1, 100, -1, 10), 100.0),
        (3, (5, 100, 0, 4.99), 100.0),  # max_loss below the stake: no bet either
        (3, (5, 100, 1, 4), 0.0),
    ],
)
def test_sessions_that_never_bet(Ascendra, appdata, stop, amounts, expected):
    write_form(appdata, stop=stop)
    Ascendra.Quotalis = Wheel([]).as_module()
    assert Ascendra.Ascendra_Percentage(*amounts, True) == expected


@pytest.mark.parametrize(
    "amounts",
    [
        (1, 100, 5, 40),
        (0.37, 100.0, 2.5, 15.25),
        (2, 100.5, 3, 20),
        (0.125, 50, 0.25, 7),
        (1, 20, 2, 20.5),
        (Decimal("0.5"), Decimal(30), Decimal(1), Decimal(6)),
        (0.003, 0.0037, 0.0, 0.05),  # balances within a cent of zero, on both sides
    ],
    ids=["ints", "floats", "mixed", "tie", "int-float", "decimals", "near-zero"],
)
@pytest.mark.parametrize("holder", ["namespace", "module"])  # a plain module's wheel is kept between spins
def test_the_percentage_matches_the_model(Ascendra, appdata, amounts, holder):
    write_form(appdata, stop=3)
    Ascendra.Quotalis = types.SimpleNamespace() if holder == "namespace" else types.ModuleType("Quotalis")
    Ascendra.Quotalis.spin_wheel = cycling_wheel(SEQUENCE)
    expected = analysis_model.percentage(*amounts, 3, cycling_wheel(SEQUENCE))
    assert Ascendra.Ascendra_Percentage(*amounts, True) == expected
    assert Ascendra.stop == 3 and appdata.stat().st_size == 0


class CallableWheel:
    """A wheel that is an instance of a class defining __call__."""

    def __init__(self, results):
        self.results = cycling_wheel(results)

    def __call__(self):
        return self.results()


class SwitchingWheel(functools.partial):
    """Answers 5 itself up to its 700th spin, then becomes a PlainPartial,
    whose calls go by vectorcall to the wrapped wheel: whoever calls it must
    read its class at every call."""

    def __call__(self):
        self.spins = getattr(self, "spins", 0) + 1
        if self.spins == 700:
            self.__class__ = PlainPartial
        return 5


class PlainPartial(functools.partial):
    pass


def function_wheel():
    spin = cycling_wheel(SEQUENCE)

    def spin_wheel():
        return spin()

    return spin_wheel


WHEELS = {
    "method-wrapper": lambda: cycling_wheel(SEQUENCE),
    "function": function_wheel,
    "instance": lambda: CallableWheel(SEQUENCE),
    "partial": lambda: functools.partial(cycling_wheel(SEQUENCE)),
    "class-switch": lambda: SwitchingWheel(cycling_wheel(SEQUENCE)),
}


@pytest.mark.parametrize("amounts", [(1, 100, 5, 40), (0.37, 100.0, 2.5, 15.25)], ids=["ints", "floats"])
@pytest.mark.parametrize("kind", WHEELS)
def test_every_kind_of_callable_is_a_wheel(Ascendra, appdata, amounts, kind):
    # Callables with vectorcall and without it are called by different
    # routes; a wheel that changes its class mid-run changes its route.
    write_form(appdata, stop=3)
    Ascendra.Quotalis = types.ModuleType("Quotalis")
    Ascendra.Quotalis.spin_wheel = WHEELS[kind]()
    expected = analysis_model.percentage(*amounts, 3, WHEELS[kind]())
    assert Ascendra.Ascendra_Percentage(*amounts, True) == expected


def test_an_error_in_a_session_propagates_at_once(Ascendra, form):
    wheel = Wheel([1, 0, 0, 5, 0, 0, 0])
    Ascendra.Quotalis = wheel.as_module()
    with pytest.raises(WheelExhausted):
        Ascendra.Ascendra_Percentage(1, 100, 0, 3, True)
    assert wheel.spins == 7 and Ascendra.stop == 3  # stop was assigned before the sessions


def test_no_leaks(Ascendra, form):
    Ascendra.Quotalis = types.SimpleNamespace(spin_wheel=cycling_wheel(SEQUENCE))
    text = form.read_text()
    quiet = fresh(1000)  # true, and unlike True its count can move (see leak_check)

    def run(*amounts):
        form.write_text(text)
        return Ascendra.Ascendra_Percentage(*amounts, quiet)

    for amounts in [fresh(300, 30000, 1500, 12000), fresh(0.37, 100.0, 2.5, 15.25)]:
        assert_no_leaks(lambda amounts=amounts: run(*amounts), *amounts, quiet, repeat=80, warmup=3, new_result=True)
    Ascendra.Ascendra_Simulator = lambda *amounts: "yes"  # the host's own, called through vectorcall
    amounts = fresh(300, 30000, 1500, 12000)
    assert_no_leaks(lambda: run(*amounts), *amounts, quiet, repeat=10, warmup=2)
    text = '{"ascendra_stop_wins": "x"}'
    assert_raises_without_leaks(lambda: run(*amounts), ValueError, *amounts, quiet, repeat=50)


LONG_RUN = textwrap.dedent("""
    import itertools, json, os, pathlib, sys, tempfile, types
    import Ascendra
    folder = pathlib.Path(tempfile.mkdtemp()) / "Brellinor"
    folder.mkdir()
    form = {"option_menu_ascendra": "Ascendra on Red", "ascendra_stop_wins": 5}
    (folder / "form_data.txt").write_text(json.dumps(form))
    os.environ["APPDATA"] = str(folder.parent)
    quotalis = types.ModuleType("Quotalis")
    # a wheel of C code that wins and loses in turn: each session loses 1
    # every two spins, 20000 spins in all, and the 10000 sessions follow one
    # another with no Python code between them
    quotalis.spin_wheel = itertools.cycle([1, 0]).__next__
    Ascendra.Quotalis = quotalis
    amounts = {"ints": (1, 100, 10, 10000), "floats": (0.5, 100.0, 10.0, 5000.0)}[sys.argv[1]]
    print("started", flush=True)
    try:
        Ascendra.Ascendra_Percentage(*amounts, True)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
""")


@pytest.mark.skipif(sys.platform == "win32", reason="sends SIGINT")
@pytest.mark.parametrize("amounts", ["ints", "floats"])
def test_ctrl_c_stops_a_run_of_sessions(amounts):
    out, code = interrupted_child(LONG_RUN, amounts)
    assert out == "interrupted\n" and code == 0
