"""How long the exact season takes, side by side in one run: the season of
100 sessions from a 1000-unit bankroll (the default amounts otherwise) with
the states it walks, beside the one-session distribution it starts from,
and the same season with a time budget (the joint law of profit and spins).
Times are the best of --repeats runs (time.perf_counter). This prints
figures; it checks nothing. Run it with the installed modules:

    python bench/season_speed.py [--repeats N]
"""

import argparse
import time

from ascendra_tools.exact import distribution
from ascendra_tools.exact.season import joint_session_law, season, session_law

AMOUNTS = (5, 100, 10, 50)
STOP = 3
BANKROLL = 1000


def best(function, repeats):
    times, result = [], None
    for _ in range(repeats):
        start = time.perf_counter()
        result = function()
        times.append(time.perf_counter() - start)
    return min(times), result


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=3)
    repeats = parser.parse_args().repeats
    one, _ = best(lambda: distribution(*AMOUNTS, STOP), repeats)
    law = session_law(*AMOUNTS, STOP)
    walk, figures = best(lambda: season(law, 100, bankroll=BANKROLL, loss_limit=AMOUNTS[3]), repeats)
    print(f"one session (engine):               {one * 1e3:9.2f} ms")
    print(
        f"season --sessions 100, bankroll {BANKROLL}: {walk * 1e3:9.2f} ms, {figures.states:,} states walked, "
        f"{figures.peak_states:,} at once ({walk / one:,.0f} x one session)"
    )
    joint = joint_session_law(*AMOUNTS, STOP)
    timed, figures = best(lambda: season(joint, 100, bankroll=BANKROLL, loss_limit=AMOUNTS[3], bets_budget=120), 1)
    print(
        f"  with --hours 1 at 30 s a spin:    {timed * 1e3:9.2f} ms, {figures.states:,} states walked "
        f"({timed / walk:,.1f} x without)"
    )


if __name__ == "__main__":
    main()
