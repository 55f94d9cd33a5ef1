"""How fast the compiled exact engine is, measured side by side in one run.

  * ratios against the Fraction engine (the tests' oracle, tests/exact_odds.py)
    on amount sets that it can still finish, int and float;
  * the targets: the exact part of `odds` with a bankroll of 10^5 base units
    and stop count 12 (time and peak memory, measured in a child process),
    and a 20 x 12 sweep of base units x stop counts.

The engine's times are the best of --repeats runs; the Fraction engine and
the two sweeps run once each (time.perf_counter). This prints
figures; it checks nothing. Run it with the installed modules:

    python bench/exact_engine_speed.py [--repeats N]
"""

import argparse
import json
import pathlib
import subprocess
import sys
import time

from ascendra_tools.exact import Wheel, baselines, distribution, live_odds, sweep_cells

# The Fraction walk is the tests' oracle, kept beside them.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
from exact_odds import session_odds  # noqa: E402


def best(function, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return min(times)


CHILD = """
import json, resource, sys, time
from ascendra_tools.exact import distribution
start = time.perf_counter()
d = distribution(*json.loads(sys.argv[1]))
elapsed = time.perf_counter() - start
print(json.dumps({"seconds": elapsed, "states": d.states, "percentage": d.percentage,
                  "rss_kib": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss}))
"""


def in_child(amounts):
    """Time and peak resident memory of one `distribution` in a fresh interpreter."""
    baseline = subprocess.run(
        [
            sys.executable,
            "-c",
            "import resource, ascendra_tools.exact;print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)",
        ],
        capture_output=True,
        text=True,
        check=True,
    )
    run = subprocess.run([sys.executable, "-c", CHILD, json.dumps(amounts)], capture_output=True, text=True, check=True)
    figures = json.loads(run.stdout)
    figures["import_rss_kib"] = int(baseline.stdout)
    return figures


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args(argv)

    # First, while this process is small: a child's peak RSS starts from its parent's.
    print("Target: `odds` at a bankroll of 10^5 base units, stop count 12 (fresh interpreter):")
    target = [1, 100_000, 1_000, 100_000, 12]
    figures = in_child(target)
    print(
        f"  {figures['seconds']:.3f} s, {figures['states']} states, peak RSS {figures['rss_kib'] / 1024:.0f} MiB "
        f"(the interpreter with the package imported alone: {figures['import_rss_kib'] / 1024:.0f} MiB)"
    )
    wide = [1, 1_000_000, 1_000, 1_000_000, 12]
    figures = in_child(wide)
    print(
        f"  and at 10^6 units: {figures['seconds']:.3f} s, {figures['states']} states, "
        f"peak RSS {figures['rss_kib'] / 1024:.0f} MiB"
    )

    print("\nAgainst the Fraction engine (same amounts, stop count 12 unless shown):")
    print(f"  {'amounts (base, initial, goal, max loss, stop)':52} {'Fraction s':>11} {'engine s':>10} {'ratio':>9}")
    for amounts in [
        (1, 300, 30, 300, 12),
        (1, 1000, 100, 1000, 12),
        (1, 3000, 100, 3000, 12),
        (0.37, 100.0, 5, 60.0, 6),
        (0.125, 100.456, 10, 30.0, 8),
    ]:
        # The Fraction engine without the tool's memory budget, as it ran before it had one.
        fraction = best(lambda amounts=amounts: session_odds(*amounts, state_limit=10**8, memory_budget=8 << 30), 1)
        engine = best(lambda amounts=amounts: distribution(*amounts), args.repeats)
        print(f"  {str(amounts):52} {fraction:11.4f} {engine:10.5f} {fraction / engine:9.0f}x")

    print("\nTarget: a 20 x 12 sweep (base units 0.5 ... 10, stop counts 1 ... 12, bankroll 10^5, goal 100):")
    units = [0.5 * i for i in range(1, 21)]
    seconds = best(lambda: sweep_cells(units, range(1, 13), 100_000, 100, 100_000), 1)
    print(f"  simulator rules: {seconds:.2f} s for 240 cells")
    seconds = best(lambda: sweep_cells(units, range(1, 13), 100_000, 100, 100_000, max_stake=500, live=True), 1)
    print(f"  live rules, table limit 500: {seconds:.2f} s for 240 cells")

    print("\nOther figures (best of repeats):")
    for label, call in [
        (
            "live odds, la partage, bankroll 1000, limit 500",
            lambda: live_odds(1, 1000, 100, 1000, 12, max_stake=500, wheel=Wheel(la_partage=True)),
        ),
        (
            "live odds, double zero, bankroll 10^5",
            lambda: live_odds(1, 10**5, 1000, 10**5, 12, max_stake=5000, wheel=Wheel(zeros=2)),
        ),
        ("baselines, bankroll 10^5 units, goal 1000", lambda: baselines(1, 10**5, 1000, 10**5, 12)),
    ]:
        print(f"  {label:52} {best(call, args.repeats):8.3f} s")


if __name__ == "__main__":
    main()
