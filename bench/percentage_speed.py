"""How fast Ascendra_Percentage runs, as ratios measured side by side in one run.

For each wheel and for int, float and mixed amounts (int stakes on a float
balance), and the int amounts once more as floats ("whole": the same sessions
on the double path), it times, in the same rounds and interleaved:

  * Ascendra_Percentage on that wheel;
  * starmap: `itertools.starmap(wheel, repeat((), n))` drained by a deque,
    the cheapest loop over n wheel calls that Python itself offers;
  * bare: the same n calls from a plain C loop by vectorcall (bench/bare_loop.c,
    built here with the interpreter's own compiler settings, never installed);
  * plain: the same algorithm written in Python, on the same wheel;
  * rules: the session's rules in plain C, on C longs for int amounts and on
    doubles with the exact rounding for the others, with nothing looked up and
    nothing checked (bench/bare_loop.c), the floor under any loop of these
    rules on that wheel.

n is the number of wheel calls that the module makes for those amounts. The
wheels: "C wheel", the __next__ of an itertools.cycle over a seeded random
sequence of 0..36 (about 12 ns a call); "Python wheel", a host-like function
returning random.Random(seed).randint(0, 36). Every figure is a ratio of two
times taken in the same round; a round times each contender `--inner` times
back to back and keeps the best. Printed: the median over `--rounds` rounds
and, in brackets, the lowest and highest. This prints figures; it checks
nothing but that every build gives the same answer. Run it with the installed
module:

    python bench/percentage_speed.py [--rounds N] [--inner N]

Other builds can be timed beside the installed one, interleaved with it:

    --before PATH      an Ascendra extension file built from an earlier commit
    --without-watcher  the installed build once more, loaded after every dict
                       watcher of the interpreter is taken, so that it reads
                       every global afresh instead of keeping its answers
"""

import argparse
import collections
import ctypes
import importlib.util
import itertools
import json
import os
import pathlib
import random
import shlex
import shutil
import statistics
import subprocess
import sys
import sysconfig
import tempfile
import time
import types

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "simulated_host"))

import Ascendra  # noqa: E402

SEED = 1234
STOP_WINS = 3
SEQUENCE = random.Random(SEED).choices(range(37), k=9973)
AMOUNTS = {
    "int": (1, 100, 5, 40),
    "float": (0.37, 100.0, 2.5, 15.25),
    "mixed": (1, 100.5, 5, 40.25),  # int stakes on a float balance
    "whole": (1.0, 100.0, 5.0, 40.0),  # the int amounts as floats: the int sessions, on doubles
}


def c_wheel():
    return itertools.cycle(SEQUENCE).__next__


def python_wheel():
    wheel = random.Random(SEED)

    def spin_wheel():
        return wheel.randint(0, 36)

    return spin_wheel


WHEELS = {"C wheel": c_wheel, "Python wheel": python_wheel}


# -- the yardstick in C -----------------------------------------------------------


def build_bare_loop():
    """bench/bare_loop.c as an extension module of its own, compiled with the
    compiler and flags this interpreter was built with, into build/bench."""
    source = ROOT / "bench" / "bare_loop.c"
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    link = sysconfig.get_config_var("LDSHARED")
    if not link or not suffix:
        sys.exit("bench: this interpreter names no compiler for extensions (LDSHARED); cannot build bare_loop.c")
    target = ROOT / "build" / "bench" / f"_bench_loop{suffix}"
    if not target.exists() or target.stat().st_mtime < source.stat().st_mtime:
        target.parent.mkdir(parents=True, exist_ok=True)
        include = sysconfig.get_paths()["include"]
        command = [*shlex.split(link), "-O2", "-fPIC", f"-I{include}", str(source), "-o", str(target)]
        subprocess.run(command, check=True)
    spec = importlib.util.spec_from_file_location("_bench_loop", target)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


bare_loop = build_bare_loop()


# -- the same algorithm in plain Python, reading its globals as module code does --

plain = types.ModuleType("plain_ascendra")
exec(
    compile(
        """
def Ascendra_Simulator(base_unit, initial_balance, goal, max_loss):
    cons_wins = 0
    balance = initial_balance
    bet_amount = round(base_unit, 2)
    while balance >= (initial_balance - max_loss) + bet_amount and cons_wins < stop:
        result = Quotalis.spin_wheel()
        balance = balance - bet_amount
        if 1 <= result <= 18:
            cons_wins += 1
            balance = balance + 2 * bet_amount
            balance = round(balance, 2)
            bet_amount = round(2 * bet_amount, 2)
        else:
            cons_wins = 0
            bet_amount = round(base_unit, 2)
    if balance >= initial_balance + goal:
        return "yes"
    return "no"


def Ascendra_Percentage(base_unit, initial_balance, goal, max_loss):
    repetition = 10000
    result = 0
    for _ in range(repetition):
        if Ascendra_Simulator(base_unit, initial_balance, goal, max_loss) == "yes":
            result += 1
    return result * 100 / repetition
""",
        "plain_ascendra",
        "exec",
    ),
    vars(plain),
)
plain.stop = STOP_WINS


# -- builds ---------------------------------------------------------------------


def form_file():
    folder = pathlib.Path(tempfile.mkdtemp(prefix="ascendra-bench-"))
    os.environ["APPDATA"] = str(folder)
    path = folder / "Brellinor" / "form_data.txt"
    path.parent.mkdir()
    return path


FORM = form_file()


def save_form():
    FORM.write_text(json.dumps({"option_menu_ascendra": "Ascendra on 1-18", "ascendra_stop_wins": STOP_WINS}))


def load_build(path):
    """An Ascendra extension file as a module object of its own, beside the
    installed one: a copy, so that the loader opens it as a library of its own."""
    copy = pathlib.Path(tempfile.mkdtemp(prefix="ascendra-build-")) / pathlib.Path(path).name
    shutil.copyfile(path, copy)
    spec = importlib.util.spec_from_file_location("Ascendra", copy)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def warm_up(module):
    """One call, so that the build takes the dict watcher it uses, if any."""
    module.stop = STOP_WINS
    module.Quotalis = types.SimpleNamespace(spin_wheel=c_wheel())
    module.Ascendra_Simulator(*AMOUNTS["int"])


def take_every_dict_watcher():
    callback = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p)(
        lambda *args: 0
    )
    add_watcher = ctypes.pythonapi.PyDict_AddWatcher
    add_watcher.argtypes = [type(callback)]
    try:
        while True:
            add_watcher(callback)
    except RuntimeError:  # "no more dict watcher IDs available"
        pass
    return callback  # kept alive by the caller for as long as the watchers are registered


# -- one case: a wheel and amounts ----------------------------------------------


def wheel_calls_made(module, make_wheel, amounts):
    """How many spins one Ascendra_Percentage run makes on this wheel."""
    wheel = make_wheel()
    count = itertools.count()
    quotalis = types.ModuleType("Quotalis")
    quotalis.spin_wheel = lambda: (next(count), wheel())[1]
    save_form()
    module.Quotalis = quotalis
    module.Ascendra_Percentage(*amounts, True)
    return next(count)


class Case:
    """The contenders of one wheel and amounts, each a (prepare, run) pair:
    `prepare` sets up untimed, `run` is what the clock sees."""

    def __init__(self, builds, wheel_name, amount_name):
        self.name = (wheel_name, amount_name)
        make_wheel = WHEELS[wheel_name]
        amounts = AMOUNTS[amount_name]
        self.calls = calls = wheel_calls_made(builds["module"], make_wheel, amounts)

        # the same answer from every build and the plain implementation, on the same wheel
        answers = {}
        for label, module in builds.items():
            save_form()
            module.Quotalis = types.SimpleNamespace(spin_wheel=make_wheel())
            answers[label] = module.Ascendra_Percentage(*amounts, True)
        plain.Quotalis = types.SimpleNamespace(spin_wheel=make_wheel())
        answers["plain"] = plain.Ascendra_Percentage(*amounts)
        assert len(set(answers.values())) == 1, answers
        self.answer = answers["plain"]

        def module_run(module):
            def prepare():
                save_form()
                module.Quotalis = types.ModuleType("Quotalis")
                module.Quotalis.spin_wheel = make_wheel()

            return prepare, lambda _: module.Ascendra_Percentage(*amounts, True)

        def prepare_plain():
            plain.Quotalis = types.ModuleType("Quotalis")
            plain.Quotalis.spin_wheel = make_wheel()

        self.contenders = {label: module_run(module) for label, module in builds.items()}
        self.contenders["starmap"] = (
            make_wheel,
            lambda wheel: collections.deque(itertools.starmap(wheel, itertools.repeat((), calls)), maxlen=0),
        )
        self.contenders["bare"] = (make_wheel, lambda wheel: bare_loop.calls(wheel, calls))
        rules = bare_loop.sessions if amount_name == "int" else bare_loop.float_sessions
        assert rules(make_wheel(), *amounts, STOP_WINS) == self.answer, amount_name
        self.contenders["rules"] = (make_wheel, lambda wheel: rules(wheel, *amounts, STOP_WINS))
        self.contenders["plain"] = (prepare_plain, lambda _: plain.Ascendra_Percentage(*amounts))
        self.rounds = {label: [] for label in self.contenders}

    def time_round(self, inner, shift):
        """One round: every contender, the order turned by `shift`, each the best of `inner` runs."""
        labels = list(self.contenders)
        shift %= len(labels)
        for label in labels[shift:] + labels[:shift]:
            prepare, run = self.contenders[label]
            best = float("inf")
            for _ in range(inner):
                argument = prepare()
                start = time.perf_counter()
                run(argument)
                best = min(best, time.perf_counter() - start)
            self.rounds[label].append(best)

    def ratios(self, over, under, other=None):
        """Round by round, `over` of this case over `under` of this case or of `other`."""
        return [a / b for a, b in zip(self.rounds[over], (other or self).rounds[under])]

    def ns_per_spin(self, label, under="bare"):
        return [(a - b) / self.calls * 1e9 for a, b in zip(self.rounds[label], self.rounds[under])]


def spread(values, digits):
    return f"{statistics.median(values):.{digits}f} ({min(values):.{digits}f}-{max(values):.{digits}f})"


def signed_spread(values):
    return f"{statistics.median(values):+.1f} ({min(values):+.1f} to {max(values):+.1f})"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=7, help="interleaved rounds (at least 5 for a median)")
    parser.add_argument("--inner", type=int, default=3, help="runs of each contender per round, the best kept")
    parser.add_argument("--before", metavar="PATH", help="an Ascendra extension file of an earlier build")
    parser.add_argument(
        "--without-watcher", action="store_true", help="also the installed build with no dict watcher free"
    )
    options = parser.parse_args()

    builds = {"module": Ascendra}
    if options.before:
        builds["before"] = load_build(options.before)
    for module in builds.values():
        warm_up(module)
    if options.without_watcher:
        kept = take_every_dict_watcher()  # noqa: F841 - the callback must outlive the watchers
        builds["no watcher"] = load_build(Ascendra.__file__)
        warm_up(builds["no watcher"])

    cases = [Case(builds, wheel_name, amount_name) for wheel_name in WHEELS for amount_name in AMOUNTS]
    for number in range(options.rounds):
        for case in cases:
            case.time_round(options.inner, number)

    print(
        f"Python {sys.version.split()[0]}; medians of {options.rounds} interleaved rounds (lowest-highest), "
        f"each the best of {options.inner}; stop-wins count {STOP_WINS}"
    )
    columns = []
    for label in builds:
        columns.append((f"{label}/starmap", lambda case, label=label: spread(case.ratios(label, "starmap"), 3)))
        columns.append((f"{label}/bare", lambda case, label=label: spread(case.ratios(label, "bare"), 3)))
        columns.append((f"{label} ns/spin over bare", lambda case, label=label: spread(case.ns_per_spin(label), 1)))
    columns.append(("starmap/bare", lambda case: spread(case.ratios("starmap", "bare"), 3)))
    columns.append(("module/rules", lambda case: spread(case.ratios("module", "rules"), 3)))
    columns.append(("plain/module", lambda case: spread(case.ratios("plain", "module"), 1)))

    table = [
        [f"{case.name[0]:<13} {case.name[1]:<6} {case.calls:>7} {case.answer:>6.2f}"]
        + [value(case) for _, value in columns]
        for case in cases
    ]
    head = f"{'wheel':<13} {'amount':<6} {'spins':>7} {'result':>6}"
    widths = [len(head)]
    widths += [max(len(title), *(len(row[i + 1]) for row in table)) for i, (title, _) in enumerate(columns)]
    print("  ".join([head] + [f"{title:>{w}}" for (title, _), w in zip(columns, widths[1:])]))
    for row in table:
        print("  ".join(f"{cell:>{w}}" for cell, w in zip(row, widths)))
    print()
    for wheel_name in WHEELS:
        row = {case.name[1]: case for case in cases if case.name[0] == wheel_name}
        for label in builds:
            mixed = statistics.median(row["mixed"].ratios(label, "bare"))
            ints = statistics.median(row["int"].ratios(label, "bare"))
            print(f"{wheel_name}, {label}: mixed/bare over int/bare {mixed / ints:.3f}")
    print()
    for wheel_name in WHEELS:
        row = {case.name[1]: case for case in cases if case.name[0] == wheel_name}
        ints, wholes = row["int"], row["whole"]
        assert ints.calls == wholes.calls, "the same sessions"
        for label in builds:
            ratios = ints.ratios(label, label, wholes)
            gaps = [(b - a) / ints.calls * 1e9 for a, b in zip(ints.rounds[label], wholes.rounds[label])]
            gap = signed_spread(gaps)
            print(f"{wheel_name}, {label}: int/whole {spread(ratios, 3)}; whole less int {gap} ns a spin")


if __name__ == "__main__":
    main()
