"""How long the exact season takes beside a numpy Monte Carlo of 100,000
seasons on the same law of one session, side by side in one run, setting by
setting: the README's seasons, long seasons from a small and a large
bankroll, a one-cent base unit, a time budget, a ruin too rare for any
Monte Carlo (the exact walk goes deeper for it), and a season of each other
betting system on the defaults. The exact time includes the session's law
from the one walk; the Monte Carlo is given that law for free. Times are
the best of --repeats runs (time.perf_counter); the Monte Carlo runs once
a repeat as well. With --before PYTHON (an earlier build's interpreter) it
also times the README's `season` command lines under both, side by side
(bench/side_by_side.py). This prints figures and whether each target
holds; it checks nothing. Run it with the installed modules:

    python bench/season_speed.py [--repeats N] [--seasons N] [--before PYTHON] [--rounds N]
"""

import argparse
import functools
import math

import numpy as np
from side_by_side import best, print_side_by_side

from ascendra_tools.exact import systems
from ascendra_tools.exact.season import system_season
from ascendra_tools.exact.walk import decimal_value

# The README's season command lines, with their check on the virtual table and without it.
README_LINES = {
    "season (defaults)": ["season", "--seed", "1"],
    "season --check 0": ["season", "--check", "0"],
    "season 100 sessions, bankroll 1000, 40 s": ["season", "--sessions", "100", "--bankroll", "1000"]
    + ["--spin-seconds", "40", "--seed", "1"],
    "season 20 sessions, goal 40, 2 h at 30 s": ["season", "--sessions", "20", "--bankroll", "150"]
    + ["--season-goal", "40", "--hours", "2", "--spin-seconds", "30", "--seed", "1"],
}

# name, system, amounts (base unit, initial balance, goal, loss limit), stop, sessions, bankroll, season
# goal, time budget in spins (None: no --hours), whether the README shows it
ASCENDRA = [
    ("default: 30 sessions", (5, 100, 10, 50), 3, 30, None, None, None, False),
    ("README: 100 sessions, bankroll 1000", (5, 100, 10, 50), 3, 100, 1000, None, None, True),
    ("README: 20 sessions, goal 40, 2 h at 30 s", (5, 100, 10, 50), 3, 20, 150, 40, 240, True),
    ("1000 sessions, bankroll 10 units", (5, 100, 10, 50), 3, 1000, 50, None, None, False),
    ("1000 sessions, bankroll 10^4 units", (5, 100, 10, 50), 3, 1000, 50_000, None, None, False),
    ("base 1: 1000 sessions, bankroll 10^4", (1, 100, 10, 50), 3, 1000, 10_000, None, None, False),
    ("one-cent base unit: 30 sessions", (0.01, 100, 10, 50), 3, 30, None, None, None, False),
    ("+-1 a session: 2000 from 1000 (2e-104)", (1, 100, 1, 1), 1, 2000, 1000, None, None, False),
]


SETTINGS = [("ascendra", *row) for row in ASCENDRA] + [
    (name, f"{name}: 30 sessions, defaults", (5, 100, 10, 50), 3, 30, None, None, None, False)
    for name in systems.NAMES
    if name != "ascendra"
]


def exact(name, amounts, stop, sessions, bankroll, goal, budget):
    system = systems.system(name, stop=stop)
    return system_season(system, amounts, sessions, bankroll=bankroll, goal=goal, bets_budget=budget)


def monte_carlo(law, sessions, seasons, bankroll, loss_limit, goal, budget, rng):
    """`seasons` seasons of `law`, vectorised over the seasons, session by
    session, with the same stops: P(ahead), P(ruin), the mean total."""
    profits = np.asarray(law.profits, dtype=np.int64)
    bets = np.asarray(law.bets if budget else [0] * len(profits), dtype=np.int64)
    cumulative = np.cumsum(law.probabilities)
    cumulative /= cumulative[-1]
    unit = law.unit
    # On whole units: a total below a line is below its ceiling, a total reaching one reaches its ceiling.
    ruin_below = None if bankroll is None else math.ceil((decimal_value(loss_limit) - decimal_value(bankroll)) / unit)
    goal_at = None if goal is None else math.ceil(decimal_value(goal) / unit)
    total = np.zeros(seasons, dtype=np.int64)
    spins = np.zeros(seasons, dtype=np.int64)
    alive = np.ones(seasons, dtype=bool)
    ruined = np.zeros(seasons, dtype=bool)
    for _ in range(sessions):
        if ruin_below is not None:
            out = alive & (total < ruin_below)
            ruined |= out
            alive &= ~out
        if budget is not None:
            alive &= spins < budget
        playing = np.flatnonzero(alive)
        if playing.size == 0:
            break
        outcome = np.searchsorted(cumulative, rng.random(playing.size))
        total[playing] += profits[outcome]
        spins[playing] += bets[outcome]
        if goal_at is not None:
            alive &= total < goal_at
    return (total > 0).mean(), ruined.mean(), total.mean() * float(unit)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--seasons", type=int, default=100_000, help="Monte Carlo seasons (default 100,000)")
    parser.add_argument("--before", metavar="PYTHON", help="an earlier build's interpreter: its season lines beside")
    parser.add_argument("--rounds", type=int, default=5, help="rounds of the command lines with --before")
    arguments = parser.parse_args()
    if arguments.before:
        print_side_by_side(README_LINES, arguments.before, arguments.rounds, arguments.repeats)
        print()
    rng = np.random.default_rng(1)
    head = f"{'setting':44} {'exact ms':>9} {'passes':>6} {'states':>11} {'MC ms':>9} {'MC/exact':>9}"
    print(f"{head}  P(ruin) exact / MC")
    held = True
    for system, name, amounts, stop, sessions, bankroll, goal, budget, readme in SETTINGS:
        mine, figures = best(
            functools.partial(exact, system, amounts, stop, sessions, bankroll, goal, budget), arguments.repeats
        )
        simulate = functools.partial(
            monte_carlo, figures.law, sessions, arguments.seasons, bankroll, amounts[3], goal, budget, rng
        )
        theirs, (_, ruin, _) = best(simulate, arguments.repeats)
        ratio = theirs / mine
        held &= ratio >= 10 and (not readme or mine <= 0.2)
        if name.startswith("1000 sessions, bankroll 10^4"):
            held &= mine <= 0.5
        p = figures.p_ruin
        exact_ruin = f"{p.value:.4g}" if p.exact else f"[{p.low:.3g}, {p.high:.3g}]"
        print(
            f"{name:44} {mine * 1e3:9.2f} {figures.passes:6d} {figures.states:11,} {theirs * 1e3:9.1f} "
            f"{ratio:9.1f}  {exact_ruin} / {ruin:.4g}"
        )
    print()
    print("targets: every season 10x faster than the Monte Carlo or more; the README's within 0.2 s; 1000 sessions")
    print(f"from a bankroll of 10^4 base units within 0.5 s: {'all hold' if held else 'NOT all hold'}")


if __name__ == "__main__":
    main()
