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

import _ascendra_engine as _engine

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


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--sessions", type=int, default=10**6, help="sessions of the la partage Monte Carlo")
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
