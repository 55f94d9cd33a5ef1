"""How fast the compiled exact engine is, measured side by side in one run.

  * ratios against the Fraction engine (the tests' oracle, tests/exact_odds.py)
    on amount sets that it can still finish, int and float;
  * the targets, as ratios taken in this run: the exact part of `odds` at
    10^7 base units and stop count 12 against the same at 10^5 (time, and
    peak memory above the bare interpreter's, each in a child process), and
    a 20 x 12 sweep of base units x stop counts at 10^5 units;
  * the state count the memory budget is checked against, next to the
    states the walk then meets, over 20 cases of every kind of chain;
  * live odds under la partage with no table limit (stop count 12, base unit
    2, bankroll 1000: a zero lifts a run's start, so the walk sweeps again
    and again) beside a numpy Monte Carlo of 10^6 such sessions (numpy, of
    the extra `demo`; the row is left out without it).
  * the float sweep as a user runs it (`ascendra sweep` over base units
    0.01 ... 0.50 x stop counts 1 ... 12 at a balance and loss limit of
    1000, a fresh process, within its default state budget), and beside it
    cells of that grid each walked exactly and by a numpy Monte Carlo of
    --sessions sessions (an easier task: its 95% interval on P(goal) is
    about 0.3 points wide, the walk's figures good to 1e-9 relative).

The engine's times are the best of --repeats runs; the Fraction engine and
the two sweeps run once each (time.perf_counter). This prints
figures; it checks nothing. Run it with the installed modules:

    python bench/exact_engine_speed.py [--repeats N] [--sessions N] [--every-cell]

--every-cell also runs the float sweep without a budget (minutes).
"""

import argparse
import json
import pathlib
import subprocess
import sys
import time

import _ascendra_engine as _engine
import numpy as np

from ascendra_tools.exact import Wheel, baselines, distribution, live_odds, sweep_cells
from ascendra_tools.exact.session import DEFAULT_BYTE_BUDGET, DEFAULT_TOLERANCE, DEFAULT_WORK_LIMIT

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
amounts = json.loads(sys.argv[1])
best = None
for _ in range(int(sys.argv[2])):
    start = time.perf_counter()
    d = distribution(*amounts)
    elapsed = time.perf_counter() - start
    best = elapsed if best is None else min(best, elapsed)
print(json.dumps({"seconds": best, "states": d.states, "percentage": d.percentage,
                  "rss_kib": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss}))
"""


def in_child(amounts, repeats=1):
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
    run = subprocess.run(
        [sys.executable, "-c", CHILD, json.dumps(amounts), str(repeats)], capture_output=True, text=True, check=True
    )
    figures = json.loads(run.stdout)
    figures["import_rss_kib"] = int(baseline.stdout)
    return figures


def walk(base_unit, initial, goal, max_loss, stop, *, live=False, zeros=1, la_partage=False, max_stake=None):
    wheel = Wheel(zeros=zeros, la_partage=la_partage)
    return _engine.walk(
        base_unit,
        initial,
        goal,
        max_loss,
        stop,
        live,
        float(wheel.p_win),
        float(wheel.p_zero_back),
        max_stake,
        DEFAULT_BYTE_BUDGET,
        DEFAULT_TOLERANCE,
        DEFAULT_WORK_LIMIT,
        None,
        1.0,
        False,
    )


def case(label, *amounts, **rules):
    return label, lambda: walk(*amounts, **rules)


ESTIMATE_CASES = [
    case("simulator, whole units, 10^4 units, stop 12", 1, 10_000, 100, 10_000, 12),
    case("simulator, quarters 0.25, 2000 of bankroll, stop 8", 0.25, 2_000, 10, 2_000, 8),
    case("simulator, 0.37 off the quarters, 1000 of bankroll, stop 6", 0.37, 1_000.0, 5, 1_000.0, 6),
    case("simulator, 0.05 floats, 1000 of bankroll, loss limit 500, stop 8", 0.05, 1_000, 25, 500, 8),
    case("simulator, 0.01 floats, 1000 of bankroll, stop 12", 0.01, 1_000, 25, 1_000, 12),
    case("simulator, 0.125 (stake 0.12), 100.456 of bankroll, stop 8", 0.125, 100.456, 10, 30.0, 8),
    case("simulator, 0.1 floats, 300 of bankroll, stop 4", 0.1, 300, 2, 300, 4),
    case("simulator, 0.37, 10^4 of bankroll, stop 10", 0.37, 10_000.0, 50, 5_000.0, 10),
    case(
        "live, 0.05 on cents, 1000 of bankroll, double zero, limit 5",
        0.05,
        1_000,
        25,
        500,
        8,
        live=True,
        zeros=2,
        max_stake=5,
    ),
    case("live, 0.01 on cents, 1000 of bankroll, stop 12", 0.01, 1_000, 25, 1_000, 12, live=True),
    case("live, 0.37 on cents, 2000 of bankroll, limit 100", 0.37, 2_000, 25, 2_000, 8, live=True, max_stake=100),
    case("live, whole units, 10^4 units, limit 100", 1, 10_000, 100, 10_000, 8, live=True, max_stake=100),
    case(
        "live la partage, whole units, 10^4 units, limit 100",
        1,
        10_000,
        100,
        10_000,
        8,
        live=True,
        la_partage=True,
        max_stake=100,
    ),
    case(
        "live la partage, whole units, 2000 units, limit 100",
        1,
        2_000,
        10,
        2_000,
        8,
        live=True,
        la_partage=True,
        max_stake=100,
    ),
    case(
        "live la partage, 0.1, double zero, 50 of bankroll, limit 1",
        0.1,
        50,
        3,
        20,
        5,
        live=True,
        zeros=2,
        la_partage=True,
        max_stake=1,
    ),
    case("live la partage, whole units, 1000 units, stop 6", 1, 1_000, 10, 1_000, 6, live=True, la_partage=True),
    case(
        "live la partage, 0.5, 500 of bankroll, limit 4", 0.5, 500, 2, 250, 5, live=True, la_partage=True, max_stake=4
    ),
    case(
        "live la partage, 0.25 (halves off the cents), 300 of bankroll",
        0.25,
        300,
        2,
        300,
        5,
        live=True,
        la_partage=True,
        max_stake=10,
    ),
    case(
        "live la partage, 0.37, 1000 of bankroll, limit 50",
        0.37,
        1_000,
        5,
        500,
        6,
        live=True,
        la_partage=True,
        max_stake=50,
    ),
    case("live la partage, whole units, 3000 units, stop 4", 1, 3_000, 3, 3_000, 4, live=True, la_partage=True),
]


def la_partage_sessions(base, initial, goal, max_loss, stop, sessions, *, seed=1):
    """A numpy Monte Carlo of live sessions at a single-zero la partage table
    with no limit, every session at once on whole cents (the amounts must be
    whole cents and the stakes even ones, as here): P(goal), the mean profit
    and its standard deviation."""
    import numpy as np

    def cents(amount):
        return round(amount * 100)

    rng = np.random.default_rng(seed)
    b, start, target, floor = cents(base), cents(initial), cents(initial + goal), cents(initial - max_loss)
    balance = np.full(sessions, start, dtype=np.int64)
    wins = np.zeros(sessions, dtype=np.int64)
    final = np.empty(sessions, dtype=np.int64)
    active = np.arange(sessions)
    while active.size:
        held, won_so_far = balance[active], wins[active]
        stake = b << won_so_far
        on = (held >= floor + stake) & (won_so_far < stop)
        final[active[~on]] = held[~on]
        active, held, won_so_far, stake = active[on], held[on], won_so_far[on], stake[on]
        spin = rng.integers(0, 37, active.size)
        won, zero = (spin >= 1) & (spin <= 18), spin == 0
        placed = held - stake
        balance[active] = np.where(won, placed + 2 * stake, np.where(zero, placed + stake // 2, placed))
        wins[active] = np.where(won, won_so_far + 1, 0)
    profit = (final - start) / 100
    return float((final >= target).mean()), float(profit.mean()), float(profit.std())


def la_partage_row(repeats, sessions):
    amounts = (2, 1000, 100, 1000, 12)
    wheel = Wheel(la_partage=True)
    exact = live_odds(*amounts, wheel=wheel)
    engine = best(lambda: live_odds(*amounts, wheel=wheel), repeats)
    print(
        "\nTarget: live odds under la partage, no table limit, base unit 2, bankroll 1000, goal 100, stop count 12 "
        f"({exact.states:,} states, {exact.sweeps} sweeps): {engine:.3f} s (target: at most 0.6 s); "
        f"P(goal) {exact.percentage:.6f}%, expected profit {exact.expected_profit:.4f}"
    )
    try:
        import numpy  # noqa: F401
    except ImportError:
        print("  (no numpy: the Monte Carlo beside it is left out)")
        return
    start = time.perf_counter()
    p_goal, mean, sd = la_partage_sessions(*amounts, sessions)
    monte_carlo = time.perf_counter() - start
    print(
        f"  numpy Monte Carlo of {sessions:,} sessions: {monte_carlo:.2f} s, P(goal) {100 * p_goal:.4f}% "
        f"(standard error {100 * (p_goal * (1 - p_goal) / sessions) ** 0.5:.4f}), expected profit {mean:.2f} "
        f"(standard error {sd / sessions**0.5:.2f})"
    )
    print(f"  engine / Monte Carlo: 1/{monte_carlo / engine:.0f} (target: 1/20 or less)")


# The float sweep of the README's table of speeds: every base unit from 0.01 to 0.50 by cents, stop counts 1 to 12.
FLOAT_SWEEP = ["--base-unit-range", "0.01:0.5:0.01", "--stops", "1:12", "--initial-balance", "1000"]
FLOAT_SWEEP += ["--max-loss", "1000", "--json", "--progress", "never"]
FLOAT_SWEEP_AMOUNTS = (1000, 10, 1000)  # initial balance, goal (the default), loss limit
# Cells of that grid, the heaviest kinds among them (stop 12 from one and ten cents).
FLOAT_SWEEP_SAMPLE = [(0.01, 12), (0.1, 12), (0.37, 8), (0.25, 8), (0.03, 6), (0.5, 4)]


# Runs a command and prints its time and peak RSS with its output: the peak of its own child alone.
AS_RUN = """
import json, resource, subprocess, sys, time
start = time.perf_counter()
done = subprocess.run(sys.argv[1:], capture_output=True, text=True, check=True)
seconds = time.perf_counter() - start
print(json.dumps({"seconds": seconds, "rss_kib": resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss,
                  "answer": json.loads(done.stdout)}))
"""


def float_sweep_as_run(extra=()):
    """`ascendra sweep` over the float grid in a fresh process: seconds, peak RSS (MiB), cells walked, cells."""
    script = pathlib.Path(sys.executable).parent / "ascendra"
    command = [sys.executable, "-c", AS_RUN, str(script), "sweep", *FLOAT_SWEEP, *extra]
    run = json.loads(subprocess.run(command, capture_output=True, text=True, check=True).stdout)
    cells = run["answer"]["cells"]
    return run["seconds"], run["rss_kib"] / 1024, sum(cell["exact"] for cell in cells), len(cells)


def monte_carlo_cell(base_unit, initial, goal, max_loss, stop, sessions, rng):
    """`sessions` simulated sessions of one cell under the simulator's rules,
    vectorised over the sessions, spin by spin: P(goal) in percent, P(profit),
    the mean profit."""
    stakes = [round(base_unit, 2)]
    for _ in range(stop):
        stakes.append(round(2 * stakes[-1], 2))
    stakes = np.array(stakes)
    floor, target = initial - max_loss, initial + goal
    balance = np.full(sessions, float(initial))
    wins = np.zeros(sessions, dtype=np.int64)
    playing = np.arange(sessions)
    while playing.size:
        w = wins[playing]
        stake, held = stakes[w], balance[playing]
        keep = (held >= floor + stake) & (w < stop)
        playing, stake, held, w = playing[keep], stake[keep], held[keep], w[keep]
        won = rng.random(playing.size) < 18 / 37
        placed = held - stake
        balance[playing] = np.where(won, np.round(placed + 2 * stake, 2), placed)
        wins[playing] = np.where(won, w + 1, 0)
    return 100 * np.mean(balance >= target), np.mean(balance > initial), np.mean(balance - initial)


def float_sweep(sessions, every_cell):
    print("\nThe float sweep as a user runs it (base units 0.01 ... 0.50 x stop counts 1 ... 12, balance and loss")
    print("limit 1000; a fresh process):")
    seconds, peak, walked, cells = float_sweep_as_run()
    print(
        f"  within the default state budget: {seconds:.1f} s, peak RSS {peak:.0f} MiB, {walked} of {cells} cells "
        f"walked exactly, the others marked with the states they need (target: within 30 s)"
    )
    if every_cell:
        seconds_all, peak_all, walked_all, _ = float_sweep_as_run(["--state-budget", "0"])
        print(
            f"  every cell (--state-budget 0): {seconds_all:.1f} s, peak RSS {peak_all:.0f} MiB, {walked_all} cells "
            f"walked; the budget's run takes {seconds / seconds_all:.2f}x of it"
        )
    print(f"  cells of the grid, each walked exactly beside a numpy Monte Carlo of {sessions:,} sessions:")
    print(f"    {'cell':24} {'walk s':>8} {'states':>12} {'Monte Carlo s':>14} {'MC / walk':>10}")
    rng = np.random.default_rng(1)
    walks = carlos = 0.0
    for base_unit, stop in FLOAT_SWEEP_SAMPLE:
        initial, goal, max_loss = FLOAT_SWEEP_AMOUNTS
        start = time.perf_counter()
        r = walk(base_unit, initial, goal, max_loss, stop)
        walked_in = time.perf_counter() - start
        start = time.perf_counter()
        monte_carlo_cell(base_unit, initial, goal, max_loss, stop, sessions, rng)
        carlo = time.perf_counter() - start
        walks, carlos = walks + walked_in, carlos + carlo
        label = f"base unit {base_unit}, stop {stop}"
        print(f"    {label:24} {walked_in:8.3f} {r['states']:12,} {carlo:14.3f} {carlo / walked_in:9.1f}x")
    print(f"    {'all of them':24} {walks:8.3f} {'':12} {carlos:14.3f} {carlos / walks:9.1f}x")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--sessions", type=int, default=10**6, help="sessions of the la partage Monte Carlo")

    parser.add_argument("--sessions", type=int, default=100_000, help="the Monte Carlo's sessions a cell")
    parser.add_argument("--every-cell", action="store_true", help="the float sweep without a budget too (minutes)")
    args = parser.parse_args(argv)

    # First, while this process is small: a child's peak RSS starts from its parent's.
    print("Targets: `odds` at 10^5 and 10^7 base units, stop count 12 (each in a fresh interpreter):")
    small = in_child([1, 100_000, 1_000, 100_000, 12], args.repeats)
    large = in_child([1, 10_000_000, 1_000, 10_000_000, 12], args.repeats)
    for label, figures in (("10^5", small), ("10^7", large)):
        print(
            f"  {label} units: {figures['seconds'] * 1e3:8.3f} ms, {figures['states']:,} states carrying probability, "
            f"peak RSS {figures['rss_kib'] / 1024:.0f} MiB, "
            f"{(figures['rss_kib'] - figures['import_rss_kib']) / 1024:.1f} MiB above the interpreter with the "
            f"package imported ({figures['import_rss_kib'] / 1024:.0f} MiB)"
        )
    print(f"  ratio 10^7 / 10^5: {large['seconds'] / small['seconds']:.2f}x (target: at most 3x)")
    worst = max(small["rss_kib"] - small["import_rss_kib"], large["rss_kib"] - large["import_rss_kib"]) / 1024
    print(f"  largest memory above the interpreter: {worst:.1f} MiB (target: under 64 MiB)")

    float_sweep(args.sessions, args.every_cell)

    units = [0.5 * i for i in range(1, 21)]
    sweep = best(lambda: sweep_cells(units, range(1, 13), 100_000, 100, 100_000), args.repeats)
    print(
        f"\nTarget: a 20 x 12 sweep (base units 0.5 ... 10, stop counts 1 ... 12, bankroll 10^5, goal 100): "
        f"{sweep:.3f} s for 240 cells (target: at most 0.5 s); {sweep / small['seconds']:.0f}x one `odds` at 10^5"
    )
    live_sweep = best(
        lambda: sweep_cells(units, range(1, 13), 100_000, 100, 100_000, max_stake=500, live=True), args.repeats
    )
    print(f"  live rules, table limit 500: {live_sweep:.3f} s for 240 cells")

    la_partage_row(args.repeats, args.sessions)

    print("\nThe state count the budget is checked against, against the states walked:")
    print(f"  {'case':70} {'estimated':>12} {'walked':>12} {'ratio':>7}")
    ratios = []
    for label, call in ESTIMATE_CASES:
        r = call()
        ratio = r["estimated_states"] / max(r["states"], 1)
        ratios.append(ratio)
        print(f"  {label:70} {r['estimated_states']:12,} {r['states']:12,} {ratio:7.2f}")
    print(f"  within 2x of the walk: {sum(0.5 <= x <= 2 for x in ratios)} of {len(ratios)}")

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
