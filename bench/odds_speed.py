"""How long `ascendra odds` and `sweep --quit-at-goal` take as a user runs
them (a fresh process each time, its imports included), the installed tool
beside an earlier one, side by side in one run: rounds of each case, the
earlier tool and this one in turn, each round's ratio of the two, the median
(and the lowest and highest) over --rounds. This prints figures; it checks
nothing. Run it with the installed modules:

    python bench/odds_speed.py [--rounds N] [--before DIR [--after DIR]] [--no-sweep]

--before DIR names a folder holding an earlier `ascendra_tools` package
(with its `simulated_host` inside it, as an install places it), run on this
environment's modules and engine: for example `git archive COMMIT
ascendra_tools | tar -x -C DIR` and a copy of the installed
`ascendra_tools/simulated_host` into DIR/ascendra_tools; or, so that each
tool runs its own engine, `pip install --no-deps --target DIR` of a checkout
of that commit. --after DIR holds
this tool the same way (`git archive HEAD ...`), so that both are read from
such folders: a package read from a folder outside the environment starts
some 60 ms slower than the installed one, the same for either tool. Without
--after the installed tool runs; without --before only its times are printed."""

import argparse
import os
import statistics
import subprocess
import sys
import time

RUN = "import sys; from ascendra_tools.cli import main; sys.argv[0] = 'ascendra'; sys.exit(main())"
ODDS = ["odds", "--seed", "1", "--progress", "never"]
CASES = {
    "odds (the README's defaults)": ODDS,
    "odds --json": [*ODDS, "--json"],
    "odds --max-bets 20 --spin-seconds 30": [*ODDS, "--max-bets", "20", "--spin-seconds", "30"],
    "odds --live --check 0": [*ODDS, "--live", "--check", "0"],
    "odds --quit-at-goal": [*ODDS, "--quit-at-goal"],
    "odds at 1,000 base units, stop 12": [
        *ODDS, "--base-unit", "1", "--initial-balance", "1000", "--max-loss", "1000", "--stop", "12",
    ],
}  # fmt: skip
# 50 base units x 12 stop counts, 10^5 base units of bankroll for the smallest.
SWEEP = [
    "sweep", "--quit-at-goal", "--base-unit-range", "1:50:1", "--stops", "1:12",
    "--initial-balance", "100000", "--max-loss", "100000", "--progress", "never",
]  # fmt: skip


def seconds(argv, folder):
    # Both tools by PYTHONPATH, this one's the folder it is installed in: one more entry on the
    # import path costs every import a look-up there, the same for both.
    env = dict(os.environ, PYTHONPATH=folder)
    start = time.perf_counter()
    done = subprocess.run([sys.executable, "-c", RUN, *argv], env=env, capture_output=True, text=True)
    took = time.perf_counter() - start
    if done.returncode != 0:
        raise SystemExit(f"ascendra {' '.join(argv)} ended with exit code {done.returncode}: {done.stderr}")
    return took


def line(name, after, before):
    if not before:
        return f"{name:<40} {statistics.median(after) * 1e3:9.1f} ms"
    ratios = [a / b for a, b in zip(after, before)]
    return (
        f"{name:<40} {statistics.median(before) * 1e3:9.1f} ms  {statistics.median(after) * 1e3:9.1f} ms"
        f"  {statistics.median(ratios):5.2f} x  [{min(ratios):.2f}, {max(ratios):.2f}]"
    )


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--before", default=None, metavar="DIR")
    parser.add_argument("--after", default=None, metavar="DIR")
    parser.add_argument("--no-sweep", action="store_true", help="leave out the sweep (a minute for an earlier tool)")
    args = parser.parse_args()
    import ascendra_tools

    installed = args.after or os.path.dirname(os.path.dirname(ascendra_tools.__file__))
    cases = dict(CASES)
    if not args.no_sweep:
        cases["sweep --quit-at-goal, 50 x 12 at 10^5 units"] = SWEEP
    head = f"{'':<40} {'before':>12} {'after':>12}  after / before" if args.before else ""
    print(head or f"{'':<40} {'time':>12}")
    for name, argv in cases.items():
        rounds = 1 if argv is SWEEP else args.rounds
        after, before = [], []
        for _ in range(rounds):
            if args.before is not None:
                before.append(seconds(argv, args.before))
            after.append(seconds(argv, installed))
        print(line(name, after, before), flush=True)


if __name__ == "__main__":
    main()
