"""What `ascendra play` holds as a session grows, as ratios measured side by
side in one run.

Each row plays one session in a child process, on settings that make long
sessions (a loss limit of n/2 base units, a stop count and a table limit that
are never reached, so the session ends at the floor after about 10 n spins),
and reads the child's peak resident memory from os.wait4. A session that
keeps a cost per spin has a peak that grows with n; one that holds only what
it shows stays near the cost of the tool itself. The last rows play the same
sessions with the simulated host's call log on, as it once always was. It
checks nothing:

    python bench/play_memory.py [--spins N] [--factor K]
"""

import argparse
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent

# The child with the call log on: the repository's host_log is imported
# first, so the simulated host's modules record into it.
WITH_LOG = f"""
import sys
sys.path.insert(0, {str(ROOT / "simulated_host")!r})
import host_log
host_log.start()
from ascendra_tools.cli import main
sys.exit(main(sys.argv[1:]))
"""
PLAIN = "import sys\nfrom ascendra_tools.cli import main\nsys.exit(main(sys.argv[1:]))\n"


def play(spins, out, log):
    """Plays one session of about `spins` spins; returns (spins, seconds, peak bytes)."""
    max_loss = max(1, spins // 2)  # about two spins per base unit of the limit
    arguments = [
        "play",
        "--json",
        "--progress=never",
        "--seed=1",
        "--base-unit=1",
        "--initial-balance=1000000",
        f"--max-loss={max_loss}",
        "--stop=60",
        "--max-stake=1000000000",
        f"--out={out}",
    ]
    started = time.perf_counter()
    child = subprocess.Popen(
        [sys.executable, "-c", WITH_LOG if log else PLAIN, *arguments],
        stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL,
        cwd=out.parent,  # not the checkout: the installed tool is the one measured
    )
    output = child.stdout.read()
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - started
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"play exited with {child.returncode}")
    played = json.loads(output)["spins"]
    return played, elapsed, usage.ru_maxrss * 1024  # kilobytes on Linux


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--spins", type=int, default=10_000, help="n, the shorter session, about (default 10000)")
    parser.add_argument("--factor", type=int, default=10, help="the longer session is K times n (default 10)")
    parser.add_argument("--no-log-rows", action="store_true", help="leave out the rows with the call log on")
    options = parser.parse_args()
    variants = [("as shipped", False)] + ([] if options.no_log_rows else [("call log on", True)])
    heads = ("spins n", 8), ("spins Kn", 9), ("time n", 8), ("time Kn", 8), ("peak n", 9), ("peak Kn", 9), ("ratio", 6)
    print(f"{'play':<12} " + " ".join(f"{head:>{width}}" for head, width in heads))
    with tempfile.TemporaryDirectory(prefix="play-memory-") as folder:
        for name, log in variants:
            short = play(options.spins, pathlib.Path(folder) / "short", log)
            long = play(options.spins * options.factor, pathlib.Path(folder) / "long", log)
            print(
                f"{name:<12} {short[0]:>8} {long[0]:>9} {short[1]:>7.2f}s {long[1]:>7.2f}s "
                f"{short[2] / 2**20:>7.1f}MB {long[2] / 2**20:>7.1f}MB {long[2] / short[2]:>6.2f}",
                flush=True,
            )


if __name__ == "__main__":
    main()
