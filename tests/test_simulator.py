"""Ascendra_Simulator: one session on the host's wheel, held to the plain
Python model number for number, including where the native fast path has to
hand a session over to Python objects."""

import builtins
import math
import pathlib
import random
import struct
import subprocess
import sys
import textwrap
import types
from decimal import Decimal
from fractions import Fraction

import analysis_model
import pytest
from analysis_model import Wheel, WheelExhausted
from conftest import interrupted_child, subprocess_env
from leak_check import assert_no_leaks, assert_raises_without_leaks, fresh

BUILTIN_ROUND = builtins.round


def play(Ascendra, amounts, stop, results):
    """The module's answer and the spins it took; an exception counts as the answer."""
    wheel = Wheel(results)
    Ascendra.Quotalis = wheel.as_module()
    Ascendra.stop = stop
    try:
        return Ascendra.Ascendra_Simulator(*amounts), wheel.spins
    except Exception as error:  # noqa: BLE001 - the model must fail the same way
        return type(error), wheel.spins


def model(amounts, stop, results):
    """The model's answer, spins and final balance (None after an exception)."""
    wheel = Wheel(results)
    try:
        answer, balance = analysis_model.simulate(*amounts, stop, wheel)
    except Exception as error:  # noqa: BLE001
        return type(error), wheel.spins, None
    return answer, wheel.spins, balance


# -- the worked examples -------------------------------------------------------


@pytest.mark.parametrize(
    "amounts, stop, results, answer, spins",
    [
        # balances 101, 99, 100, 102, 106 on stakes 1, 2, 1, 2, 4: three wins in a row end it at 106
        ((1, 100, 0, 10), 3, [5, 30, 7, 12, 3, 1], "yes", 5),
        ((1, 100, 6, 10), 3, [5, 30, 7, 12, 3], "yes", 5),
        ((1, 100, 7, 10), 3, [5, 30, 7, 12, 3], "no", 5),
        # three losses: 99, 98, 97, and 97 < 98 stops the fourth bet
        ((1, 100, 0, 3), 3, [0, 0, 0, 0], "no", 3),
        # no bet when stop is 0 or negative: "yes" exactly when goal <= 0
        ((1, 100, 0, 10), 0, [], "yes", 0),
        ((1, 100, -5, 10), -2, [], "yes", 0),
        ((1, 100, 1, 10), 0, [], "no", 0),
        # max_loss equal to the stake: a loss ends it at the floor, wins keep passing with equality
        ((2, 100, 0, 2), 3, [0], "no", 1),
        ((2, 100, 14, 2), 3, [1, 18, 9], "yes", 3),
        # 0, 19 and 36 lose; 1 and 18 win
        ((1, 100, 1, 100), 2, [0, 19, 36, 1, 18], "no", 5),
        ((1, 100, -2, 100), 2, [0, 19, 36, 1, 18], "yes", 5),
        # the goal is judged once, at the end: reaching it earlier does not stop the session
        ((1, 100, 1, 3), 2, [1, 0, 0, 0, 0], "no", 4),
    ],
)
def test_sessions_of_the_worked_examples(Ascendra, amounts, stop, results, answer, spins):
    assert play(Ascendra, amounts, stop, results) == (answer, spins)


@pytest.mark.parametrize(
    "base_unit, max_loss, bets",
    [
        (0.125, 0.12, 1),  # stake 0.12: 100 >= 99.88 + 0.12
        (0.125, 0.11, 0),
        (2.675, 2.67, 1),  # 2.675 is stored below the tie: 2.67
        (0.135, 0.13, 0),  # stored above it: 0.14
        (0.135, 0.14, 1),
        (1, 0.99, 0),
    ],
)
def test_the_first_stake_is_the_base_unit_rounded_to_cents(Ascendra, base_unit, max_loss, bets):
    assert play(Ascendra, (base_unit, 100, 0, max_loss), 1, [0]) == ("no" if bets else "yes", bets)


class RoundSpy:
    """Stands in for the built-in round, as a host could bind `round` on the
    module or in the built-ins."""

    def __init__(self):
        self.calls = []

    def __call__(self, value, digits):
        self.calls.append((value, digits))
        return BUILTIN_ROUND(value, digits)


def test_round_is_the_global_and_int_amounts_stay_ints(Ascendra):
    Ascendra.round = spy = RoundSpy()
    assert play(Ascendra, (1, 100, 6, 10), 3, [5, 30, 7, 12, 3]) == ("yes", 5)
    assert [value for value, _ in spy.calls] == [1, 101, 2, 1, 100, 2, 102, 4, 106, 8]
    assert all(type(value) is int and digits == 2 for value, digits in spy.calls)


# -- stop and the wheel, read at the moment of use --------------------------------


@pytest.mark.parametrize(
    "amounts, raises",
    [
        ((1, 100, 0, 10), True),  # affordable: the stop-wins test needs `stop`
        ((5, 100, 0, 4), False),  # not affordable: `stop` is never read
        ((5, 100, 1, 4), False),
    ],
)
def test_unassigned_stop_fails_only_when_the_affordability_test_holds(Ascendra, amounts, raises):
    if hasattr(Ascendra, "stop"):
        del Ascendra.stop
    Ascendra.Quotalis = Wheel([]).as_module()
    if raises:
        with pytest.raises(NameError, match=r"^name 'stop' is not defined$"):
            Ascendra.Ascendra_Simulator(*amounts)
    else:
        assert Ascendra.Ascendra_Simulator(*amounts) == ("yes" if amounts[2] <= 0 else "no")


class SpinRebinds:
    """A wheel that wins up to its spin `at`, where it lets the host rebind
    something; then it loses until its spin at + 3, which raises
    WheelExhausted. From the second spin on the module keeps the wheel, so a
    later spin rebinds from inside its native loop."""

    def __init__(self, rebind, at):
        self.rebind = rebind
        self.at = at
        self.spins = 0

    def __call__(self):
        self.spins += 1
        if self.spins == self.at:
            self.rebind()
        if self.spins == self.at + 3:
            raise WheelExhausted(self.spins)
        return 1 if self.spins <= self.at else 0


class SpinWheelProperty(types.ModuleType):
    later = None

    @property
    def spin_wheel(self):
        return self.later


@pytest.mark.parametrize("at", [1, 3], ids=["first spin", "later spin"])
@pytest.mark.parametrize("amounts", [(1, 100, 0, 100), (0.5, 100.25, 0.0, 100.0)], ids=["ints", "floats"])
@pytest.mark.parametrize(
    "change, seen",
    [
        ("stop = 1", "one spin"),  # the next loop test reads the new count
        ("del stop", NameError),
        ("del stop; builtins.stop = 1", "one spin"),  # a global is looked up in the built-ins next
        ("round = spy", "spy"),
        ("builtins.round = spy", "spy"),
        ("Quotalis = later.as_module()", "later"),  # the next bet spins the new wheel
        ("Quotalis.spin_wheel = later", "later"),
        ("Quotalis.__class__ = SpinWheelProperty", "later"),  # no dictionary changes for this one
    ],
)
def test_a_host_may_rebind_names_from_inside_a_wheel_call(Ascendra, monkeypatch, at, amounts, change, seen):
    spy, later = RoundSpy(), Wheel([0, 0])
    quotalis = types.ModuleType("Quotalis")
    SpinWheelProperty.later = later
    monkeypatch.setattr(builtins, "stop", None, raising=False)
    monkeypatch.delattr(builtins, "stop")
    monkeypatch.setattr(builtins, "round", builtins.round)  # restored after the test

    def rebind():
        for statement in change.split("; "):
            target, _, value = statement.partition(" = ")
            holder, name = (builtins, target[9:]) if target.startswith("builtins.") else (Ascendra, target)
            if "." in name:
                holder, name = getattr(holder, name.split(".")[0]), name.split(".")[1]
            if statement.startswith("del "):
                delattr(Ascendra, statement[4:])
            elif name == "__class__":
                quotalis.__class__ = SpinWheelProperty
            else:
                setattr(holder, name, eval(value, {"spy": spy, "later": later}))

    quotalis.spin_wheel = wheel = SpinRebinds(rebind, at)
    Ascendra.Quotalis = quotalis
    Ascendra.stop = 5
    if seen == "one spin":
        assert Ascendra.Ascendra_Simulator(*amounts) == "yes" and wheel.spins == at
    elif seen is NameError:
        with pytest.raises(NameError, match="name 'stop' is not defined"):
            Ascendra.Ascendra_Simulator(*amounts)
        assert wheel.spins == at
    elif seen == "spy":
        with pytest.raises(WheelExhausted):
            Ascendra.Ascendra_Simulator(*amounts)
        assert spy.calls and spy.calls[0][1] == 2 and wheel.spins == at + 3
    else:
        with pytest.raises(WheelExhausted):
            Ascendra.Ascendra_Simulator(*amounts)
        assert wheel.spins == at and later.spins == 2


def test_quotalis_need_not_be_a_plain_module(Ascendra):
    Ascendra.stop = 5
    Ascendra.Quotalis = types.SimpleNamespace(spin_wheel=Wheel([1, 0, 0]))
    assert Ascendra.Ascendra_Simulator(1, 100, 0, 2) == "no"
    lazy = types.ModuleType("Quotalis")  # a module whose spin_wheel comes from its __getattr__
    lazy.__getattr__ = lambda name: Wheel([0]) if name == "spin_wheel" else None
    Ascendra.Quotalis = lazy
    assert Ascendra.Ascendra_Simulator(1, 100, 0, 1) == "no"


@pytest.mark.parametrize(
    "quotalis, error",
    [
        (None, NameError),  # Quotalis gone from the module
        (types.ModuleType("Quotalis"), AttributeError),
        (types.SimpleNamespace(spin_wheel=lambda: "5"), TypeError),  # `1 <= "5"`
        (types.SimpleNamespace(spin_wheel=lambda: 1 / 0), ZeroDivisionError),
    ],
)
def test_errors_of_the_wheel_and_its_result_propagate(Ascendra, quotalis, error):
    if quotalis is None:
        del Ascendra.Quotalis
    else:
        Ascendra.Quotalis = quotalis
    Ascendra.stop = 3
    with pytest.raises(error):
        Ascendra.Ascendra_Simulator(1, 100, 0, 10)


def test_a_results_own_comparisons_decide_the_win(Ascendra):
    class Spin:
        def __init__(self, win):
            self.win = win

        def __ge__(self, other):  # 1 <= spin
            return self.win

        def __le__(self, other):  # spin <= 18
            return True

    assert play(Ascendra, (1, 100, 3, 10), 3, [Spin(True), Spin(False), 7.0, 12, True]) == ("yes", 5)


def test_errors_of_the_arithmetic_propagate(Ascendra):
    with pytest.raises(TypeError):
        play_raising(Ascendra, ("1", 100, 0, 10))
    with pytest.raises(TypeError):
        play_raising(Ascendra, (Decimal("1.5"), 100.5, 0, 10))  # Decimal + float


def play_raising(Ascendra, amounts):
    Ascendra.Quotalis = Wheel([1, 1, 1]).as_module()
    Ascendra.stop = 3
    return Ascendra.Ascendra_Simulator(*amounts)


NO_FREE_WATCHER = textwrap.dedent("""
    import ctypes, itertools, types
    # take every dict watcher of the interpreter before the module can
    callback = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p)(
        lambda *args: 0)
    add_watcher = ctypes.pythonapi.PyDict_AddWatcher
    add_watcher.argtypes = [type(callback)]
    taken = 0
    try:
        while True:
            add_watcher(callback)
            taken += 1
    except RuntimeError:
        pass  # "no more dict watcher IDs available"
    import Ascendra, analysis_model
    results = iter([1, 1, 0, 1, 1, 1, 1])

    def wheel():
        Ascendra.stop = 2  # a rebinding that no watcher reports
        return next(results)
    Ascendra.Quotalis = types.SimpleNamespace(spin_wheel=wheel)
    Ascendra.stop = 5
    print(taken > 0, Ascendra.Ascendra_Simulator(1, 100, 3, 100), len(list(results)))
""")


def test_without_a_free_dict_watcher_every_read_is_a_look_up():
    out = subprocess.run(
        [sys.executable, "-c", NO_FREE_WATCHER],
        cwd=pathlib.Path(__file__).parent,
        env=subprocess_env(),
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    assert out == "True yes 5\n"


ENDLESS_SESSION = textwrap.dedent("""
    import itertools, sys, types
    import Ascendra
    quotalis = types.ModuleType("Quotalis")
    # a wheel of C code that wins and loses in turn: the session loses 1 every
    # two spins against a loss limit that it reaches in days, and no Python
    # runs per spin, so only the module's own checks can notice the signal
    quotalis.spin_wheel = itertools.cycle([1, 0]).__next__
    Ascendra.Quotalis = quotalis
    Ascendra.stop = 5
    amounts = {"ints": (1, 100, 10, 10**15), "floats": (0.5, 100.0, 10.0, 1e13)}[sys.argv[1]]
    print("started", flush=True)
    try:
        Ascendra.Ascendra_Simulator(*amounts)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
""")


@pytest.mark.skipif(sys.platform == "win32", reason="sends SIGINT")
@pytest.mark.parametrize("amounts", ["ints", "floats"])
def test_ctrl_c_stops_one_endless_session(amounts):
    out, code = interrupted_child(ENDLESS_SESSION, amounts)
    assert out == "interrupted\n" and code == 0


WATCHER_RELEASED = textwrap.dedent("""
    import builtins, ctypes, gc, sys, types
    events = []
    callback = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p)(
        lambda *args: events.append(args) or 0)
    add_watcher = ctypes.pythonapi.PyDict_AddWatcher
    add_watcher.argtypes = [type(callback)]
    clear_watcher = ctypes.pythonapi.PyDict_ClearWatcher
    clear_watcher.argtypes = [ctypes.c_int]

    def free_watchers(quotalis):
        # how many watchers are free, and whether any of them hears of a change
        # to a dictionary that the module watched while it ran
        ids = []
        try:
            while True:
                ids.append(add_watcher(callback))
        except RuntimeError:  # "no more dict watcher IDs available"
            pass
        builtins.probe = quotalis.probe = 1
        del builtins.probe, quotalis.probe
        for watcher in ids:
            clear_watcher(watcher)
        return len(ids), len(events)

    import Ascendra
    quotalis = types.ModuleType("Quotalis")
    quotalis.spin_wheel = iter([5, 30, 7, 12, 3] * 2).__next__
    Ascendra.Quotalis, Ascendra.stop = quotalis, 3
    assert Ascendra.Ascendra_Simulator(1, 100, 0, 10) == "yes"
    assert Ascendra.Ascendra_Simulator(1.5, 100.0, 0.0, 10.0) == "yes"
    alive = free_watchers(quotalis)
    del Ascendra, sys.modules["Ascendra"]
    gc.collect()
    print(alive, free_watchers(quotalis))
""")


def test_the_dict_watcher_goes_back_to_the_interpreter_when_the_module_is_freed():
    out = subprocess.run(
        [sys.executable, "-c", WATCHER_RELEASED],
        cwd=pathlib.Path(__file__).parent,
        env=subprocess_env(),
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    # one watcher taken while the module lives, all eight free after; no marks left on the dictionaries
    assert out == "(7, 0) (8, 0)\n"


SWITCHING_IMPORT = textwrap.dedent("""
    import builtins, itertools, sys, threading, time, types
    sys.setswitchinterval(1e-6)
    hooked = []
    real_import = builtins.__import__

    def switching_import(name, *args, **kwargs):
        # an import hook that hands the GIL to whichever thread wants it
        hooked.append(name)
        time.sleep(0.005)
        return real_import(name, *args, **kwargs)

    builtins.__import__ = switching_import
    import Ascendra
    hooked.clear()
    Ascendra.Quotalis = types.SimpleNamespace(spin_wheel=itertools.repeat(5).__next__)
    Ascendra.stop = 3
    answers = []

    def sessions(amounts):
        for _ in range(20):
            answers.append(Ascendra.Ascendra_Simulator(*amounts))
            time.sleep(0)

    threads = [threading.Thread(target=sessions, args=(amounts,))
               for amounts in [(1.5, 100.0, 0.0, 10.0), (1, 100, 0, 10), (0.5, 100, 0, 10.0)] * 2]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    print(len(answers), sorted(set(answers)), hooked)
""")


def test_threads_and_an_import_hook_that_switches_threads_meet_no_lock_of_the_module():
    # The first sessions of a process find the built-in round: nothing of that
    # may go through __import__, whose hook here lets the other threads run
    # meanwhile (a lock held across it would hang them all).
    out = subprocess.run(
        [sys.executable, "-c", SWITCHING_IMPORT],
        cwd=pathlib.Path(__file__).parent,
        env=subprocess_env(),
        capture_output=True,
        text=True,
        check=True,
        timeout=60,
    ).stdout
    assert out == "120 ['yes'] []\n"


# -- the model, on many seeded sessions -----------------------------------------

TIES = [0.125, 0.375, 2.675, 1.005, 0.005, 0.015, 0.135, 1.115, 10.245, 0.285]


def any_amount(rng, low, high):
    kind = rng.random()
    if kind < 0.4:
        return rng.randint(int(low), int(high))
    if kind < 0.6:
        return round(rng.uniform(low, high), rng.choice([2, 3]))
    return rng.uniform(low, high)


def family_ints(rng):
    return (rng.randint(1, 20), rng.randint(0, 500), rng.randint(-50, 100), rng.randint(0, 300))


def family_floats(rng):
    return (
        rng.choice([rng.uniform(0.001, 20), rng.choice(TIES)]),
        rng.uniform(0, 500),
        rng.uniform(-50, 100),
        rng.uniform(0, 300),
    )


def family_mixed(rng):
    return (any_amount(rng, 0, 20), any_amount(rng, 0, 500), any_amount(rng, -50, 100), any_amount(rng, 0, 300))


def family_ties(rng):
    return (
        rng.choice(TIES) * rng.choice([1, 3, 10]),
        round(rng.uniform(0, 200), 3),
        round(rng.uniform(-5, 20), 3),
        round(rng.uniform(0, 100), 3),
    )


def family_tiny(rng):
    base = rng.choice([5e-324, 1e-300, 0.004999999999999999, 0.005, 0.005000000000000001, 0.0051, 1e-3])
    return (base, rng.choice([0, 0.01, 1e-9]), rng.choice([0, -0.01, 1e-12]), rng.choice([0, 0.01, 0.02, 1]))


def family_near_zero(rng):
    # balances that pass within a cent of zero on both sides, where round gives back zeros
    base = rng.choice([0.01, 0.001, 0.0025, 0.0037, 0.004, 0.006])
    initial = rng.choice([0.0, 0.003, -0.003, 0.0012, -0.0049, 0.02])
    return (base, initial, rng.choice([0, 0.01, -0.02]), rng.choice([0.01, 0.05, 1.0]))


def family_int_overflow(rng):
    # int64 sums overflow during the session: the rest is played on Python ints
    top = 2**63 - 1
    return (
        rng.choice([1, 2**40, 2**61, -(2**61), -(2**62)]),
        top - rng.randint(0, 2**41),
        rng.randint(-10, 10),
        rng.choice([2**62, top, 2**41]),
    )


def family_big_ints(rng):
    return (rng.choice([1, 2**70]), 2**80 + rng.randint(0, 100), rng.randint(-5, 5), 2**75)


def family_float_limits(rng):
    # balances and stakes that cross 2^46, where the fast path hands over
    edge = 2.0**46
    return (
        rng.choice([0.37, 1.5, -3.75, 2.0**40, 2.0**44 + 0.25, -(2.0**44)]),
        edge - rng.choice([0, 0.5, 3.25, 1000]),
        rng.choice([0, 0.5, 1e3]),
        rng.choice([edge, 2.0**45, 1e3]),
    )


def family_doubled_stakes(rng):
    # float stakes that wins double up to the double path's bound and past it
    base = rng.choice([round(rng.uniform(0.01, 100), 2), rng.uniform(0.001, 5)]) * 2.0 ** rng.randint(0, 40)
    return (base, rng.uniform(0, 2.0**45), rng.choice([0, 0.5, 1e3]), rng.choice([2.0**46, 2.0**44]))


def family_extremes(rng):
    values = [math.inf, -math.inf, math.nan, 1e300, -0.0, 1.7976931348623157e308, 0.0]
    return tuple(rng.choice([rng.choice(values), rng.uniform(-10, 100)]) for _ in range(4))


def family_other_types(rng):
    kinds = [Decimal, Fraction, bool]
    kind = rng.choice(kinds)
    if kind is bool:
        return (True, rng.randint(0, 20), rng.choice([False, True, 0]), rng.randint(0, 10))
    return (kind("0.125"), kind(rng.randint(0, 50)), kind("1.5"), kind(rng.randint(0, 20)))


FAMILIES = [
    family_ints,
    family_floats,
    family_mixed,
    family_ties,
    family_tiny,
    family_near_zero,
    family_int_overflow,
    family_big_ints,
    family_float_limits,
    family_doubled_stakes,
    family_extremes,
    family_other_types,
]


def random_wheel(rng):
    length = rng.choice([5, 40, 300])
    style = rng.random()
    if style < 0.5:
        return [rng.randint(0, 36) for _ in range(length)]
    if style < 0.75:
        return [rng.randint(1, 18) for _ in range(length)]  # rigged: always wins
    if style < 0.9:
        return [rng.choice([0, 19, 36, 5]) for _ in range(length)]
    return [rng.randint(1, 18) if rng.random() < 0.9 else 0 for _ in range(length)]


def random_stop(rng):
    return rng.choice([0, 1, 2, 3, 5, 8, 12, 64, 2.5, 3.0, math.inf, math.nan, 2**70, True, -1])


def goals_to_pin(amounts, balance):
    """Goals just at and past the final balance, to pin it down through "yes"/"no"."""
    try:
        exact = balance - amounts[1]
    except Exception:  # noqa: BLE001 - mixed types that do not subtract
        return []
    goals = [exact]
    if isinstance(exact, float):
        goals += [math.nextafter(exact, math.inf), math.nextafter(exact, -math.inf)]
    elif isinstance(exact, int):
        goals += [exact + 1]
    return goals


@pytest.mark.parametrize("family", FAMILIES, ids=lambda f: f.__name__[len("family_") :])
def test_sessions_match_the_model(Ascendra, family):
    rng = random.Random(f"simulator {family.__name__}")
    for case in range(300):
        amounts, stop, results = family(rng), random_stop(rng), random_wheel(rng)
        answer, spins, balance = model(amounts, stop, results)
        label = f"case {case}: amounts {amounts!r}, stop {stop!r}"
        assert play(Ascendra, amounts, stop, results) == (answer, spins), label
        if balance is None:
            continue
        for goal in goals_to_pin(amounts, balance):
            pinned = amounts[:2] + (goal,) + amounts[3:]
            assert play(Ascendra, pinned, stop, results) == model(pinned, stop, results)[:2], label


# -- round(x, 2) on the fast path, against round itself ----------------------------


class StakeProbe:
    """A `stop` that notes that the affordability test held, and ends the
    session before any bet."""

    def __init__(self):
        self.reached = False

    def __gt__(self, cons_wins):  # `cons_wins < stop`
        self.reached = True
        return False


def stake_at_most(Ascendra, base_unit, bound):
    """round(base_unit, 2) <= bound, as the session computes it: with an initial
    balance of 0 and max_loss `bound` the affordability test is 0 >= -bound +
    stake, and a difference of two doubles is 0 only when they are equal."""
    Ascendra.stop = probe = StakeProbe()
    assert Ascendra.Ascendra_Simulator(base_unit, 0, 0, bound) == "yes"
    return probe.reached


def double_from_bits(bits):
    return struct.unpack("<d", struct.pack("<Q", bits))[0]


def sample_of_doubles():
    rng = random.Random("round to cents")
    values = []
    for _ in range(40000):  # every bit pattern below 2^46, both signs
        x = double_from_bits(rng.getrandbits(64))
        if math.isfinite(x) and abs(x) < 2.0**46:
            values.append(x)
    values += [rng.uniform(0, 1000) for _ in range(20000)]
    values += [rng.uniform(-1, 1) * 10.0 ** rng.randint(-8, 13) for _ in range(20000)]
    for _ in range(20000):  # k/100 and (k + 0.5)/100 and a few ulps around them
        k = rng.choice([rng.randint(0, 10**6), rng.randint(0, 7 * 10**15)])
        x = (k + rng.choice([0, 0.5])) / 100
        for _ in range(rng.randint(-3, 3) % 4):
            x = math.nextafter(x, rng.choice([math.inf, -math.inf]))
        values.append(x if rng.random() < 0.8 else -x)
    for exponent in range(-1074, 46):  # binade edges
        edge = 2.0**exponent
        values += [edge, math.nextafter(edge, 0), math.nextafter(edge, math.inf), -edge]
    values += [
        0.125,
        0.375,
        2.675,
        1.005,
        0.005,
        0.015,
        5e-324,
        0.0,
        0.004999999999999999,
        -0.004999999999999999,
        -0.005,
        -0.005000000000000001,
        2.0**50 / 100,  # where the short way hands over to the long one
        math.nextafter(2.0**50 / 100, 0),
        math.nextafter(2.0**50 / 100, math.inf),
        11258999068426.235,
        math.nextafter(2.0**46, 0),
        70368744177663.995,
        70368744177663.99,
    ]
    return values


def test_stakes_are_rounded_exactly_as_round_does(Ascendra):
    Ascendra.Quotalis = Wheel([]).as_module()
    wrong = []
    for x in sample_of_doubles():
        expected = round(x, 2)
        below = math.nextafter(expected, -math.inf)
        if not (stake_at_most(Ascendra, x, expected) and not stake_at_most(Ascendra, x, below)):
            wrong.append(x)
    assert wrong == []


# -- references -------------------------------------------------------------------


def test_no_leaks(Ascendra):
    Ascendra.Quotalis = types.SimpleNamespace(spin_wheel=analysis_model.cycling_wheel([1, 5, 0, 30, 12, 7]))
    Ascendra.stop = 3
    # built at run time, see leak_check
    amounts = [
        fresh(300, 30000, 600, 3000),
        fresh(0.37, 100.5, 1.0, 10.25),
        fresh(2**70, 2**80, 2**65, 2**75),
        fresh(Decimal("0.5"), 5000, 1000, 5000),
    ]
    for args in amounts:
        assert_no_leaks(lambda args=args: Ascendra.Ascendra_Simulator(*args), *args)
    del Ascendra.stop
    args = fresh(300, 30000, 600, 3000)
    assert_raises_without_leaks(lambda: Ascendra.Ascendra_Simulator(*args), NameError, *args)
    Ascendra.stop = 3
    Ascendra.Quotalis = types.SimpleNamespace(spin_wheel=lambda: "x")
    args = fresh(1.5, 30000, 600, 3000)
    assert_raises_without_leaks(lambda: Ascendra.Ascendra_Simulator(*args), TypeError, *args)
