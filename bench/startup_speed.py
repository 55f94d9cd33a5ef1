"""What the `ascendra` tool's start-up costs, as ratios to a bare interpreter
measured side by side in one run.

Each round runs every row once, in turn, each in a fresh process of this
interpreter: `python -c pass`, the installed console script beside it
(`ascendra --help`, `ascendra compare`), and two rows that split compare's
time: its imports and parser without the command run
(`parse_arguments(["compare"])`), and the standard-library modules that
compare imports, imported alone (the least any code with the same imports
could take). A first round warms the caches and is dropped. For each row it
prints the median wall time over the rounds and its ratio to `python -c
pass`. It checks nothing:

    python bench/startup_speed.py [--rounds N]
"""

import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import time

SCRIPT = pathlib.Path(sys.executable).parent / "ascendra"

PARSED_ONLY = "from ascendra_tools.cli import parse_arguments; parse_arguments(['compare'])"

# Run in a child: the standard-library modules `ascendra compare` adds to a bare interpreter's.
STANDARD_IMPORTS = """\
import contextlib, os, sys
before = set(sys.modules)
from ascendra_tools.cli import main
with open(os.devnull, "w") as devnull, contextlib.redirect_stdout(devnull):
    main(["compare"])
names = {name.split(".")[0] for name in set(sys.modules) - before}
print(" ".join(sorted(name for name in names if name in sys.stdlib_module_names and name not in before)))
"""


def standard_imports() -> list[str]:
    done = subprocess.run([sys.executable, "-P", "-c", STANDARD_IMPORTS], capture_output=True, text=True, check=True)
    return done.stdout.split()


def once(argv: list[str]) -> float:
    start = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=31, help="rounds, at least 5 (default 31)")
    rounds = max(parser.parse_args().rounds, 5)
    if not SCRIPT.exists():
        sys.exit(f"no console script beside this interpreter: {SCRIPT} (install the project first)")

    modules = standard_imports()
    # -P: the installed package, never a source tree in the working folder.
    rows = {
        "python -c pass": [sys.executable, "-c", "pass"],
        "ascendra --help": [str(SCRIPT), "--help"],
        "ascendra compare": [str(SCRIPT), "compare"],
        "compare: imports and parser": [sys.executable, "-P", "-c", PARSED_ONLY],
        "compare: its stdlib alone": [sys.executable, "-P", "-c", f"import {', '.join(modules)}"],
    }
    times: dict[str, list[float]] = {row: [] for row in rows}
    for round_number in range(rounds + 1):
        for row, argv in rows.items():
            elapsed = once(argv)
            if round_number:
                times[row].append(elapsed)

    median = {row: statistics.median(values) for row, values in times.items()}
    base = median["python -c pass"]
    print(f"median of {rounds} interleaved rounds, {sys.executable} ({os.cpu_count()} CPUs)")
    for row, value in median.items():
        print(f"  {row:28} {value * 1000:7.1f} ms  {value / base:5.2f}x python -c pass")
    print(f"  compare's standard library: {' '.join(modules)}")


if __name__ == "__main__":
    main()
