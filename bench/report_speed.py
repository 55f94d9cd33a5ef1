"""How long `ascendra report` takes on its defaults, side by side in one run
with the four commands it is made of, each on the same settings (with the
pictures it shows: odds --png, sweep --out, season --png): the report's
time over theirs is what the page itself costs (each picture drawn as SVG
twice, wide and narrow, the HTML built and written). Times are the best of --repeats runs
(time.perf_counter), the tool run in this process through `main`, its
output thrown away. This prints figures; it checks nothing. Run it with the
installed modules:

    python bench/report_speed.py [--repeats N]
"""

import argparse
import contextlib
import os
import pathlib
import tempfile
import time

from ascendra_tools.cli import main

SEED = ["--seed", "1"]


def best(argv, repeats):
    times = []
    for _ in range(repeats):
        with open(os.devnull, "w") as devnull, contextlib.redirect_stdout(devnull):
            start = time.perf_counter()
            code = main(argv)
            times.append(time.perf_counter() - start)
        if code != 0:
            raise SystemExit(f"ascendra {' '.join(argv)} ended with exit code {code}")
    return min(times)


def main_() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=3)
    repeats = parser.parse_args().repeats
    with tempfile.TemporaryDirectory() as folder:
        out = pathlib.Path(folder)
        parts = {
            "odds --png": ["odds", *SEED, "--png", str(out / "odds.png")],
            "compare": ["compare"],
            "sweep --out (6 x 8 cells)": ["sweep", *SEED, "--base-units", "0.1,0.5,1,2,5,10", "--stops", "1:8"]
            + ["--out", str(out / "maps")],
            "season --png (30 sessions)": ["season", *SEED, "--png", str(out / "season.png")],
        }
        times = {name: best(argv, repeats) for name, argv in parts.items()}
        report = best(["report", *SEED, "--out", str(out / "report")], repeats)
        size = (out / "report" / "report.html").stat().st_size
    for name, seconds in times.items():
        print(f"{name:<30} {seconds * 1e3:9.1f} ms")
    total = sum(times.values())
    print(f"{'the four, one after another':<30} {total * 1e3:9.1f} ms")
    print(f"{'report (defaults)':<30} {report * 1e3:9.1f} ms  ({report / total:.2f} x the four; page {size:,} bytes)")


if __name__ == "__main__":
    main_()
