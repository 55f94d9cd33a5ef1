"""The tests the sanitizer run leaves out (tests/conftest.py's two tables):
every entry still names a test, and the README counts each kind as the
tables do, those that cannot run under the sanitizer runtime apart from
those left out for time."""

import os
import pathlib
import re
import subprocess
import sys

import pytest
from conftest import CANNOT_RUN_UNDER_SANITIZERS, TOO_SLOW_UNDER_SANITIZERS, sanitizer_skip

ROOT = pathlib.Path(__file__).resolve().parent.parent


@pytest.fixture(scope="module")
def test_ids():
    """Every test of the suite, collected in a child as a whole run collects it."""
    env = {name: value for name, value in os.environ.items() if name != "ASCENDRA_SANITIZED"}
    done = subprocess.run(
        [sys.executable, "-m", "pytest", "--collect-only", "-q", "-p", "no:cacheprovider", "-n", "0", "tests"],
        cwd=ROOT,
        capture_output=True,
        text=True,
        env=env,
        timeout=600,
    )
    assert done.returncode == 0, done.stdout[-2000:] + done.stderr[-2000:]
    return [line for line in done.stdout.splitlines() if "::" in line]


def test_every_entry_names_a_test(test_ids):
    names = [nodeid.split("/")[-1] for nodeid in test_ids]
    stale = [
        prefix
        for prefix in (*CANNOT_RUN_UNDER_SANITIZERS, *TOO_SLOW_UNDER_SANITIZERS)
        if not any(name.startswith(prefix) for name in names)
    ]
    assert stale == []


def test_the_readme_counts_each_kind(test_ids):
    reasons = [reason for reason in map(sanitizer_skip, test_ids) if reason is not None]
    cannot = sum(reason.startswith("sanitizer run, cannot run:") for reason in reasons)
    for_time = sum(reason.startswith("sanitizer run, for time:") for reason in reasons)
    readme = " ".join((ROOT / "README.md").read_text(encoding="utf-8").split())
    said = re.search(r"skipping there (\d+) tests that cannot run under the sanitizer runtime and (\d+)", readme)
    assert said is not None
    assert (int(said[1]), int(said[2])) == (cannot, for_time)
    assert cannot + for_time == len(reasons) and for_time > 0
