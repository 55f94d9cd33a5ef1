"""`ascendra` command lines timed under this interpreter and under an earlier
build's (`--before PYTHON`, the interpreter of a second checkout built with
`ASCENDRA_VENV=.venv-before bash scripts/test.sh --co -q`), side by side in
one run: round by round, each line in a fresh child of each interpreter in
turn, the child running it `inner` times through `main` once its imports
are done (its output thrown away); the best of every run of each, and their
ratio; and `best`, the best of a function's repeats in this process.
Imported by the benchmarks; checks nothing."""

from __future__ import annotations

import json
import subprocess
import sys
import tempfile
import time

# The child: argv and the repeats as JSON arguments; a folder of its own for the files a line writes
# (the text "OUT" in argv stands for it). Prints the best time and the last exit code.
CHILD = """\
import contextlib, json, os, sys, time
from ascendra_tools.cli import main
argv, repeats, out = json.loads(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
argv = [arg.replace("OUT", out) for arg in argv]
times, code = [], None
for _ in range(repeats):
    with open(os.devnull, "w") as devnull, contextlib.redirect_stdout(devnull):
        start = time.perf_counter()
        code = main(argv)
        times.append(time.perf_counter() - start)
print(json.dumps({"best": min(times), "code": code}))
"""


def child_best(python: str, argv: list[str], inner: int) -> float:
    """The best of `inner` runs of `argv` in a fresh child of `python` (-P:
    its installed package, never the folder it runs in)."""
    with tempfile.TemporaryDirectory() as out:
        done = subprocess.run(
            [python, "-P", "-c", CHILD, json.dumps(argv), str(inner), out],
            capture_output=True,
            text=True,
            cwd=out,
            check=False,
        )
    if done.returncode != 0:
        raise SystemExit(f"{python}: ascendra {' '.join(argv)} failed:\n{done.stderr}")
    answer = json.loads(done.stdout.strip().splitlines()[-1])
    if answer["code"] != 0:
        raise SystemExit(f"{python}: ascendra {' '.join(argv)} ended with exit code {answer['code']}")
    return answer["best"]


def side_by_side(lines: dict[str, list[str]], before: str, rounds: int, inner: int) -> dict[str, tuple[float, float]]:
    """Each line's best time now and before, over `rounds` rounds in turn."""
    best: dict[str, list[float]] = {name: [float("inf"), float("inf")] for name in lines}
    for _ in range(rounds):
        for name, argv in lines.items():
            best[name][0] = min(best[name][0], child_best(sys.executable, argv, inner))
            best[name][1] = min(best[name][1], child_best(before, argv, inner))
    return {name: (now, then) for name, (now, then) in best.items()}


def print_side_by_side(lines: dict[str, list[str]], before: str, rounds: int, inner: int) -> None:
    print(f"{'command line':<46} {'now ms':>9} {'before ms':>10} {'now/before':>11}")
    for name, (now, then) in side_by_side(lines, before, rounds, inner).items():
        print(f"{name:<46} {now * 1e3:9.1f} {then * 1e3:10.1f} {now / then:11.2f}")


def best(function, repeats):
    """The least time of `repeats` calls of `function`, and its last result."""
    times, result = [], None
    for _ in range(repeats):
        start = time.perf_counter()
        result = function()
        times.append(time.perf_counter() - start)
    return min(times), result
