"""What the `ascendra` tool's start-up costs, as ratios to a bare interpreter
measured side by side in one run.

Each round runs every row once, in turn: `python -c pass` and the installed
console script beside this interpreter (`ascendra --help`, `ascendra compare
--help`, `ascendra compare`). A first round warms the caches and is dropped.
For each row it prints the median wall time over the rounds and its ratio to
`python -c pass`. `compare --help` imports all that `compare` imports and
computes nothing, so `compare` minus it is the command's own computation.
It checks nothing:

    python bench/startup_speed.py [--rounds N]
"""

import argparse
import pathlib
import statistics
import subprocess
import sys
import time

SCRIPT = pathlib.Path(sys.executable).parent / "ascendra"

ROWS = {
    "python -c pass": [sys.executable, "-c", "pass"],
    "ascendra --help": [str(SCRIPT), "--help"],
    "ascendra compare --help": [str(SCRIPT), "compare", "--help"],
    "ascendra compare": [str(SCRIPT), "compare"],
}


def once(argv: list[str]) -> float:
    start = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=21, help="rounds, at least 5 (default 21)")
    rounds = max(parser.parse_args().rounds, 5)
    if not SCRIPT.exists():
        sys.exit(f"no console script beside this interpreter: {SCRIPT} (install the project first)")

    times: dict[str, list[float]] = {row: [] for row in ROWS}
    for round_number in range(rounds + 1):
        for row, argv in ROWS.items():
            elapsed = once(argv)
            if round_number:
                times[row].append(elapsed)

    median = {row: statistics.median(values) for row, values in times.items()}
    base = median["python -c pass"]
    print(f"median of {rounds} interleaved rounds, {sys.executable}")
    for row, value in median.items():
        print(f"  {row:26} {value * 1000:7.1f} ms  {value / base:5.2f}x python -c pass")
    compute = median["ascendra compare"] - median["ascendra compare --help"]
    print(
        f"  compare: start-up (compare --help) {median['ascendra compare --help'] * 1000:.1f} ms, "
        f"its computation about {compute * 1000:.1f} ms"
    )


if __name__ == "__main__":
    main()
