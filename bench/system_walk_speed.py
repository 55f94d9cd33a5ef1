"""How fast the one exact walk over (balance, system state) is, beside a
numpy Monte Carlo of 10^6 sessions of the same system, side by side in one
run: flat betting and an Ascendra-like doubling (4 wins in a row end the
session: 15 units, past the goal), at 20 and at 1,000 base units of
bankroll, a goal of 10 units, the simulator's single-zero wheel.

For each: the walk's time (best of --repeats), the Monte Carlo's, their
ratio, the walk's nodes, and P(goal) from both (the Monte Carlo within its
standard error); then the walk's peak memory above a bare interpreter's,
each in a child process. A Monte Carlo that would pass --mc-seconds is run on
fewer sessions and its time scaled to 10^6 (said on its line). This prints
figures; it checks nothing. Run it with the installed modules:

    python bench/system_walk_speed.py [--repeats N] [--mc-seconds S]
"""

import argparse
import json
import subprocess
import sys
import time

import numpy as np
from side_by_side import best

from ascendra_tools.exact.systems.machine import System
from ascendra_tools.exact.walk import walk

SESSIONS = 10**6
P_WIN = 18 / 37


class Flat(System):
    name = "flat"

    def first(self):
        return 0

    def stake(self, state):
        return 1

    def after_win(self, state):
        return 0

    def after_loss(self, state):
        return 0


class Doubling(System):
    """Ascendra's progression on the module's books: double after a win, back
    after a loss, the session over after `stop` wins in a row."""

    name = "doubling"
    books = "module"
    stops_at_goal = False

    def __init__(self, stop=4):
        self.stop = stop

    def first(self):
        return 0

    def stake(self, k):
        return 2**k

    def after_win(self, k):
        return k + 1

    def after_loss(self, k):
        return 0

    def ends(self, k):
        return k >= self.stop

    def offset(self, k):
        return -(2**k - 1)


def monte_carlo(system, bankroll, goal, sessions, seed=1):
    """P(goal) of `sessions` sessions played spin by spin on whole base
    units, the alive ones compacted as they end."""
    rng = np.random.default_rng(seed)
    balance = np.zeros(sessions, dtype=np.int64)  # from the initial balance
    state = np.zeros(sessions, dtype=np.int64)
    alive = np.arange(sessions)
    while alive.size:
        stake = np.ones(alive.size, dtype=np.int64) if system.name == "flat" else 2 ** state[alive]
        b = balance[alive]
        bets = b - stake >= -bankroll
        if system.stops_at_goal:
            bets &= b < goal
        if system.name != "flat":
            bets &= state[alive] < system.stop
        alive = alive[bets]
        stake = stake[bets]
        won = rng.random(alive.size) < P_WIN
        balance[alive] += np.where(won, stake, -stake)
        if system.name != "flat":
            state[alive] = np.where(won, state[alive] + 1, 0)
    return float(np.mean(balance >= goal))


def timed_monte_carlo(system, bankroll, goal, cap):
    """Seconds for 10^6 sessions (scaled from fewer when a trial says it
    would pass `cap`), P(goal), and the sessions actually played."""
    trial = 10**4
    start = time.perf_counter()
    monte_carlo(system, bankroll, goal, trial)
    per_session = (time.perf_counter() - start) / trial
    sessions = SESSIONS if per_session * SESSIONS <= cap else max(trial, int(cap / per_session))
    start = time.perf_counter()
    p = monte_carlo(system, bankroll, goal, sessions)
    seconds = time.perf_counter() - start
    return seconds * SESSIONS / sessions, p, sessions


CHILD = """
import json, resource, sys
from ascendra_tools.exact.walk import walk
sys.path.insert(0, sys.argv[3])
import system_walk_speed as bench
system = bench.Flat() if sys.argv[1] == "flat" else bench.Doubling()
bankroll = int(sys.argv[2])
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
if bankroll:
    walk(system, (1, bankroll, 10, bankroll))
print(json.dumps({"rss_kib": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, "before_kib": before}))
"""


def peak_memory(name, bankroll):
    """The child's peak resident memory in MiB, and the same child's that walks nothing."""
    folder = str(__import__("pathlib").Path(__file__).resolve().parent)

    def run(units):
        out = subprocess.run(
            [sys.executable, "-c", CHILD, name, str(units), folder], capture_output=True, text=True, check=True
        )
        return json.loads(out.stdout)["rss_kib"]

    return run(bankroll) / 1024, run(0) / 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--mc-seconds", type=float, default=60.0, help="the most one Monte Carlo may take")
    options = parser.parse_args()
    print(f"{'system':<10} {'bankroll':>8} {'walk':>10} {'Monte Carlo 10^6':>18} {'ratio':>9} {'nodes':>8}", end="")
    print("  P(goal) walk / MC")
    for system in (Flat(), Doubling()):
        for bankroll in (20, 1000):
            amounts = (1, bankroll, 10, bankroll)
            seconds, w = best(lambda system=system, amounts=amounts: walk(system, amounts), options.repeats)
            mc_seconds, p, played = timed_monte_carlo(system, bankroll, 10, options.mc_seconds)
            scaled = "" if played == SESSIONS else f" (scaled from {played:,})"
            shown = "bound" if w.p_goal is None else f"{w.p_goal:.6f}"
            print(f"{system.name:<10} {bankroll:>8} {seconds * 1e3:>8.2f}ms {mc_seconds:>16.2f}s", end="")
            print(f" {mc_seconds / seconds:>8.0f}x {w.states:>8}  {shown} / {p:.4f}{scaled}")
    print("peak memory of a child that walks at 1000 units, and of one that walks nothing:")
    for name in ("flat", "doubling"):
        walked, bare = peak_memory(name, 1000)
        print(f"  {name}: {walked:.1f} MiB and {bare:.1f} MiB")


if __name__ == "__main__":
    main()
