"""How fast `ascendra compare` prices every betting system, and in how much
memory, each time taken side by side in one run.

1. `ascendra compare` on the README's defaults (every system), each run in a
   fresh process, beside `python -c pass`, and the comparison alone in this
   process (`compare_systems`). With `--before PATH` (the `ascendra` script
   of an earlier build), that build's `compare` and this build's with the
   same four systems (`--systems ascendra,flat,loss-doubling,bold`) beside
   it, round by round.
2. Each system at 1,000 base units of bankroll (base unit 1, initial balance
   and loss limit 1000, goal 10, Ascendra's stop count 4, the simulator's
   single-zero wheel): its line in the comparison (`system_line`, best of
   --repeats; a line refused by the budget gives the time to its refusal)
   beside a numpy Monte Carlo of 10^6 sessions of the same system, played
   spin by spin on the system's own table of states; P(goal) from both (the
   Monte Carlo within its standard error). A Monte Carlo that would pass
   --mc-seconds is run on fewer sessions and its time scaled to 10^6 (said on
   its line).
3. The peak memory of a child that prices every system at 1,000 units,
   beside one that prices none (measured first, while this process is small).

It prints figures and checks nothing. Run it with the installed modules
(numpy is in the extra `demo`):

    python bench/compare_speed.py [--repeats N] [--mc-seconds S] [--before PATH]
"""

import argparse
import json
import pathlib
import statistics
import subprocess
import sys
import time
from fractions import Fraction

import numpy as np
from side_by_side import best

from ascendra_tools.exact import systems
from ascendra_tools.exact.comparison import compare_systems, system_line
from ascendra_tools.exact.systems.machine import TableTooLarge, table

SCRIPT = pathlib.Path(sys.executable).parent / "ascendra"
DEFAULTS = (5, 100, 10, 50)  # the README's: base unit, initial balance, goal, loss limit
DEFAULT_STOP = 3  # and its stop count
STOP = 4  # the second part's: 15 units won in a row pass its goal
BANKROLL, GOAL = 1000, 10  # in base units, for the second part
LARGE = (1, BANKROLL, GOAL, BANKROLL)
TODAYS_FOUR = "ascendra,flat,loss-doubling,bold"
SESSIONS = 10**6
P_WIN = 18 / 37
STATE_LIMIT = 10**6


def fresh(argv) -> float:
    start = time.perf_counter()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def command_rows(repeats: int, before: str | None) -> None:
    rows = {
        "python -c pass": [sys.executable, "-c", "pass"],
        "compare (every system)": [str(SCRIPT), "compare", "--progress", "never"],
    }
    if before is not None:
        rows["compare, the four of the build before"] = [before, "compare", "--progress", "never"]
        rows[f"compare --systems {TODAYS_FOUR}"] = [str(SCRIPT), "compare", "--systems", TODAYS_FOUR]
    for argv in rows.values():  # a first round warms the caches and is dropped
        fresh(argv)
    times = {name: [] for name in rows}
    for _ in range(repeats):
        for name, argv in rows.items():
            times[name].append(fresh(argv))
    bare = statistics.median(times["python -c pass"])
    print("fresh processes, median of the rounds:")
    for name, found in times.items():
        print(f"  {name:<60} {statistics.median(found) * 1e3:8.1f} ms {statistics.median(found) / bare:6.2f}x bare")
    if before is not None:
        ratios = [now / then for now, then in zip(times[f"compare --systems {TODAYS_FOUR}"], times[rows_before(rows)])]
        print(f"  the same four systems, this build / the build before, round by round: {_spread(ratios)}")
    seconds, _ = best(lambda: compare_systems(systems.NAMES, DEFAULTS, stop=DEFAULT_STOP), repeats)
    print(f"  the comparison alone, in this process, every system: {seconds * 1e3:.1f} ms")


def rows_before(rows) -> str:
    return next(name for name in rows if name.endswith("the build before"))


def _spread(ratios) -> str:
    return f"{statistics.median(ratios):.2f} [{min(ratios):.2f}, {max(ratios):.2f}]"


def states_of(name: str):
    """The system's table of states, as the walk builds it for these amounts (None past the limit)."""
    system = systems.system(name, stop=STOP)
    room = Fraction(BANKROLL + GOAL) if system.stops_at_goal else Fraction(2**62)
    try:
        return table(system, room, state_limit=STATE_LIMIT, start_room=Fraction(BANKROLL))
    except TableTooLarge:
        return None


def monte_carlo(states, sessions: int, seed: int = 1) -> float:
    """P(goal) of `sessions` sessions played spin by spin in whole base units,
    the sessions still playing compacted as the others end."""
    rng = np.random.default_rng(seed)
    stake, win, loss = (np.asarray(column, dtype=np.int64) for column in (states.stake, states.win, states.loss))
    ends = np.asarray(states.ends) | ~np.asarray(states.followed)
    balance = np.zeros(sessions, dtype=np.int64)  # from the initial balance
    state = np.zeros(sessions, dtype=np.int64)
    alive = np.arange(sessions)
    while alive.size:
        b, s = balance[alive], state[alive]
        bet = np.minimum(GOAL - b, b + BANKROLL) if states.bold else stake[s]
        plays = ~ends[s] & (bet > 0) & (b - bet >= -BANKROLL)
        if states.stops_at_goal:
            plays &= b < GOAL
        alive, bet, s = alive[plays], bet[plays], s[plays]
        won = rng.random(alive.size) < P_WIN
        balance[alive] += np.where(won, bet, -bet)
        state[alive] = np.where(won, win[s], loss[s])
    return float(np.mean(balance >= GOAL))


def timed_monte_carlo(states, cap: float):
    """Seconds for 10^6 sessions (scaled from fewer when a trial says it
    would pass `cap`), P(goal), and the sessions actually played."""
    trial = 10**4
    start = time.perf_counter()
    monte_carlo(states, trial)
    per_session = (time.perf_counter() - start) / trial
    sessions = SESSIONS if per_session * SESSIONS <= cap else max(trial, int(cap / per_session))
    start = time.perf_counter()
    p = monte_carlo(states, sessions)
    return (time.perf_counter() - start) * SESSIONS / sessions, p, sessions


def system_rows(repeats: int, cap: float) -> None:
    print(f"each system at {BANKROLL:,} base units of bankroll, goal {GOAL} units, stop count {STOP}:")
    print(f"  {'system':<20} {'compare line':>12} {'Monte Carlo 10^6':>17} {'MC / line':>10}  P(goal) line / MC")
    for name in systems.NAMES:
        seconds, line = best(lambda name=name: system_line(name, LARGE, stop=STOP), repeats)
        states = states_of(name)
        if line.reason is not None or states is None:
            why = line.reason or f"more than {STATE_LIMIT:,} states of its own"
            print(f"  {name:<20} {seconds * 1e3:>10.2f}ms  refused: {why}")
            continue
        mc_seconds, p, played = timed_monte_carlo(states, cap)
        error = (p * (1 - p) / played) ** 0.5
        scaled = "" if played == SESSIONS else f" (scaled from {played:,})"
        shown = "bound" if line.p_goal is None else f"{line.p_goal:.6f}"
        print(f"  {name:<20} {seconds * 1e3:>10.2f}ms {mc_seconds:>16.2f}s {mc_seconds / seconds:>9.0f}x", end="")
        print(f"  {shown} / {p:.4f} ± {error:.4f}{scaled}")


CHILD = """
import json, resource, sys
from ascendra_tools.exact import systems
from ascendra_tools.exact.comparison import compare_systems
if sys.argv[1] == "1":
    compare_systems(systems.NAMES, (1, 1000, 10, 1000), stop=4)
print(json.dumps(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss))
"""


def memory_row() -> None:
    def peak(walks: str) -> float:
        out = subprocess.run([sys.executable, "-c", CHILD, walks], capture_output=True, text=True, check=True)
        return json.loads(out.stdout) / 1024

    print(f"peak memory: every system at {BANKROLL:,} units {peak('1'):.1f} MiB, the same child pricing none ", end="")
    print(f"{peak('0'):.1f} MiB")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--mc-seconds", type=float, default=20.0, help="the most one Monte Carlo may take")
    parser.add_argument("--before", default=None, metavar="PATH", help="the ascendra script of an earlier build")
    options = parser.parse_args()
    memory_row()  # first: a child's peak memory starts at this process's (Linux keeps it across exec)
    command_rows(options.repeats, options.before)
    system_rows(options.repeats, options.mc_seconds)


if __name__ == "__main__":
    main()
