"""What the simulated statistics window costs per spin as a session grows,
as ratios measured side by side in one run.

The strategy hands the window its two growing lists on every spin. This
replays the updates of sessions of n and 2n spins through the window
(simulated_host/Plotvane.py, which keeps one append-only copy) and through a
window that copies both lists on every update, as the window and the call log
once did. For each it prints the time and the peak of traced memory, and the
ratio 2n : n: about 2 for a cost per spin that stays the same, about 4 for one
that grows with the session. The host's call log is on for both, as the tests
have it. It checks nothing:

    python bench/window_cost.py [--spins N]
"""

import argparse
import pathlib
import sys
import time
import tracemalloc

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "simulated_host"))

import host_log  # noqa: E402
import Plotvane  # noqa: E402


class CopyingWindow:
    """A window that keeps a full copy of both lists per update, and logs one."""

    def __init__(self):
        self.updates = []

    def update_graph(self, strategy, spins, balances, stake):
        host_log.record("update_graph", strategy, list(spins), list(balances), stake)
        self.updates.append((strategy, list(spins), list(balances), stake))


def session(window, spins):
    points, balances = [0], [100]
    for spin in range(1, spins + 1):
        window.update_graph("Ascendra", points, balances, 1)
        points.append(spin)
        balances.append(100 + spin % 7)


def measure(make, spins):
    host_log.start()
    tracemalloc.start()
    started = time.perf_counter()
    session(make(), spins)
    elapsed = time.perf_counter() - started
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    host_log.stop()
    host_log.clear()
    return elapsed, peak


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--spins", type=int, default=3000, help="n, the shorter session (default 3000)")
    spins = parser.parse_args().spins
    windows = {
        "append-only (Plotvane)": lambda: Plotvane.Plotvane("Live Stats", "Ascendra", "icon", 100),
        "copy per update": CopyingWindow,
    }
    print(
        f"{'window':<24} {'n':>7} {'time n':>9} {'time 2n':>9} {'ratio':>6} {'peak n':>10} {'peak 2n':>10} {'ratio':>6}"
    )
    for name, make in windows.items():
        (t1, m1), (t2, m2) = measure(make, spins), measure(make, 2 * spins)
        print(
            f"{name:<24} {spins:>7} {t1:>8.3f}s {t2:>8.3f}s {t2 / t1:>6.2f} {m1 / 2**20:>8.1f}MB "
            f"{m2 / 2**20:>8.1f}MB {m2 / m1:>6.2f}"
        )


if __name__ == "__main__":
    main()
