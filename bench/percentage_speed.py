"""How fast Ascendra_Percentage runs, as ratios measured side by side in one run.

For each wheel (a C-level one: the __next__ of an itertools.cycle over a
fixed seeded sequence of 0..36; a host-like Python one: a function returning
random.Random(seed).randint(0, 36)) and for int, float and mixed amounts it prints

  * Ascendra_Percentage against a plain Python implementation of the same
    algorithm, on the same amounts and the same deterministic wheel;
  * Ascendra_Percentage against the bare cost of the wheel calls that it made:
    the same wheel called as many times from a C-level loop.

Every figure is the best of several repeats (time.perf_counter). This prints
figures; it checks nothing. Run it with the installed module:

    python bench/percentage_speed.py [--repeats N]

Other builds can be timed beside the installed one, in the same run and
interleaved with it, each as a module/bare ratio of its own:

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
import shutil
import sys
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
}


def c_level_wheel():
    return itertools.cycle(SEQUENCE).__next__


def python_wheel():
    wheel = random.Random(SEED)

    def spin_wheel():
        return wheel.randint(0, 36)

    return spin_wheel


WHEELS = {"C-level wheel": c_level_wheel, "Python wheel": python_wheel}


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


# -- measuring ------------------------------------------------------------------


def form_file():
    folder = pathlib.Path(tempfile.mkdtemp(prefix="ascendra-bench-"))
    os.environ["APPDATA"] = str(folder)
    path = folder / "Brellinor" / "form_data.txt"
    path.parent.mkdir()
    return path


FORM = form_file()


def save_form():
    FORM.write_text(json.dumps({"option_menu_ascendra": "Ascendra on 1-18", "ascendra_stop_wins": STOP_WINS}))


def timed(prepare, run):
    """One timed run of `run(prepare())`; `prepare` is not timed."""
    argument = prepare()
    start = time.perf_counter()
    run(argument)
    return time.perf_counter() - start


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
    module.Quotalis = types.SimpleNamespace(spin_wheel=c_level_wheel())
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


def measure(builds, wheel_name, amount_name, repeats):
    make_wheel = WHEELS[wheel_name]
    amounts = AMOUNTS[amount_name]
    calls = wheel_calls_made(builds["module"], make_wheel, amounts)

    # the same answer from every build and the plain implementation, on the same wheel
    answers = {}
    for label, module in builds.items():
        save_form()
        module.Quotalis = types.SimpleNamespace(spin_wheel=make_wheel())
        answers[label] = module.Ascendra_Percentage(*amounts, True)
    plain.Quotalis = types.SimpleNamespace(spin_wheel=make_wheel())
    answers["plain"] = plain.Ascendra_Percentage(*amounts)
    assert len(set(answers.values())) == 1, answers

    def prepare(module):
        def prepare_module():
            save_form()
            module.Quotalis = types.ModuleType("Quotalis")
            module.Quotalis.spin_wheel = make_wheel()

        return prepare_module

    def prepare_plain():
        plain.Quotalis = types.ModuleType("Quotalis")
        plain.Quotalis.spin_wheel = make_wheel()

    def bare(wheel):
        collections.deque(itertools.islice(iter(wheel, object()), calls), maxlen=0)

    # best of `repeats`, interleaved so that drifts of the machine touch all alike
    times = dict.fromkeys([*builds, "bare", "plain"], float("inf"))
    for _ in range(repeats):
        for label, module in builds.items():
            times[label] = min(
                times[label], timed(prepare(module), lambda _, m=module: m.Ascendra_Percentage(*amounts, True))
            )
        times["bare"] = min(times["bare"], timed(make_wheel, bare))
        times["plain"] = min(times["plain"], timed(prepare_plain, lambda _: plain.Ascendra_Percentage(*amounts)))
    return calls, answers["plain"], times


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=7)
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

    print(f"Python {sys.version.split()[0]}; best of {options.repeats}; stop-wins count {STOP_WINS}")
    print(
        f"{'wheel':<14} {'amounts':<7} {'spins':>7} {'result':>7} {'module ms':>10} {'bare ms':>8} "
        f"{'plain ms':>9} {'module/bare':>12} {'plain/bare':>11} {'plain/module':>13} {'ns/spin over bare':>18}"
    )
    rows = []
    for wheel_name in WHEELS:
        for amount_name in AMOUNTS:
            calls, answer, times = measure(builds, wheel_name, amount_name, options.repeats)
            rows.append((wheel_name, amount_name, calls, times))
            overhead = (times["module"] - times["bare"]) / calls * 1e9
            print(
                f"{wheel_name:<14} {amount_name:<7} {calls:>7} {answer:>7.2f} {times['module'] * 1e3:>10.2f} "
                f"{times['bare'] * 1e3:>8.2f} {times['plain'] * 1e3:>9.2f} "
                f"{times['module'] / times['bare']:>11.3f}x {times['plain'] / times['bare']:>10.1f}x "
                f"{times['plain'] / times['module']:>12.1f}x "
                f"{overhead:>18.1f}"
            )
    if len(builds) == 1:
        return

    others = [label for label in builds if label != "module"]

    def columns(times, calls):
        for label in ["module", *others]:
            yield f"{label}/bare", f"{times[label] / times['bare']:.3f}x"
            yield "ns/spin", f"{(times[label] - times['bare']) / calls * 1e9:.1f}"
        for label in others:
            yield f"{label}/module", f"{times[label] / times['module']:.3f}x"

    print()
    print("module/bare of each build, and ns/spin over bare, from the same interleaved runs:")
    table = [
        (f"{wheel_name:<14} {amount_name:<7}", list(columns(times, calls)))
        for wheel_name, amount_name, calls, times in rows
    ]
    widths = [max(len(title), len(value)) for title, value in table[0][1]]
    print(f"{'wheel':<14} {'amounts':<7} " + " ".join(f"{title:>{w}}" for (title, _), w in zip(table[0][1], widths)))
    for start, cells in table:
        print(start + " " + " ".join(f"{value:>{w}}" for (_, value), w in zip(cells, widths)))


if __name__ == "__main__":
    main()
