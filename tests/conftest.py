"""Shared fixtures: the simulated host on sys.path, a private per-user data
folder, the host's call log turned on for a test (it is off by default), and
a fresh virtual table for every test."""

import json
import os
import pathlib
import signal
import subprocess
import sys
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
SIMULATED_HOST = ROOT / "simulated_host"
if str(SIMULATED_HOST) not in sys.path:
    sys.path.insert(0, str(SIMULATED_HOST))

import host_log  # noqa: E402
import Rotavia  # noqa: E402


def subprocess_env(**extra):
    """Environment for a child Python that imports the modules under test."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(SIMULATED_HOST), env.get("PYTHONPATH")]))
    env.update(extra)
    return env


def interrupted_child(
    script: str, *args: str, first_line: str = "started", delay: float = 0.3, **env: str
) -> tuple[str, int]:
    """Runs `script` in a child Python of the modules under test (`env` added
    to its environment), sends it SIGINT `delay` seconds after it prints
    `first_line`, and returns the rest of its output and its exit code."""
    child = subprocess.Popen(
        [sys.executable, "-u", "-c", script, *args],
        cwd=pathlib.Path(__file__).parent,
        stdout=subprocess.PIPE,
        text=True,
        env=subprocess_env(**env),
    )
    try:
        assert child.stdout.readline() == first_line + "\n"
        time.sleep(delay)  # into the native loop
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    return out, child.returncode


@pytest.fixture
def Ascendra():
    import Ascendra as module

    saved = dict(vars(module))
    yield module
    # Undo whatever a test rebound on the module (the host may do the same).
    for name in list(vars(module)):
        if name not in saved:
            delattr(module, name)
    for name, value in saved.items():
        if getattr(module, name, None) is not value:
            setattr(module, name, value)


@pytest.fixture
def appdata(tmp_path, monkeypatch):
    """APPDATA pointing at a private folder; returns the form-data file's path
    (the folder itself is left for the code under test to create)."""
    root = tmp_path / "appdata"
    root.mkdir()
    monkeypatch.setenv("APPDATA", str(root))
    return root / "Brellinor" / "form_data.txt"


def write_form(path, option="Ascendra on Red", stop=3, **extra):
    """Saves the form as the host does."""
    path.parent.mkdir(parents=True, exist_ok=True)
    data = {"option_menu_ascendra": option, "ascendra_stop_wins": stop, **extra}
    path.write_text(json.dumps(data))
    return data


@pytest.fixture
def call_log():
    """The host's call log, on and empty for the test (it is off by default)."""
    with host_log.recording() as calls:
        yield calls
    host_log.clear()


@pytest.fixture
def table(call_log):
    """A fresh virtual table and an empty call log, on for the test."""
    return Rotavia.reset()


@pytest.fixture
def tool(capsys, monkeypatch):
    """The `ascendra` tool run in the test process: `tool(*argv)` gives its
    exit code, stdout and stderr; `tool.json(*argv)` its JSON answer."""
    from cli_run import in_process_tool

    return in_process_tool(capsys, monkeypatch)


@pytest.fixture(scope="session")
def Ascendra_Setup(tmp_path_factory):
    """The installer module, imported into the test process. Importing it runs
    the installation, so sys._MEIPASS points it at an empty folder for the
    import: its edits fail there and touch nothing."""
    import importlib

    if "Ascendra_Setup" in sys.modules:
        return sys.modules["Ascendra_Setup"]
    sys._MEIPASS = str(tmp_path_factory.mktemp("no_host_files"))
    try:
        return importlib.import_module("Ascendra_Setup")
    finally:
        del sys._MEIPASS


# Tests left out of the sanitizer build's run (scripts/test-sanitize.sh sets
# ASCENDRA_SANITIZED and preloads the sanitizer runtime), by test id prefix,
# each with its reason; the README counts the tests of each kind.
CANNOT_RUN_UNDER_SANITIZERS = {
    "test_setup_browser.py::": "chromium does not start with the sanitizer runtime preloaded",
    "test_report_page.py::test_in_chromium": "chromium does not start with the sanitizer runtime preloaded",
    "test_report_page.py::test_at_every_screen_width": "chromium does not start with the sanitizer runtime preloaded",
    "test_report_page.py::test_the_page_passes_the_accessibility": (
        "chromium does not start with the sanitizer runtime preloaded"
    ),
    "test_app_page.py::": "chromium does not start with the sanitizer runtime preloaded",
    "test_module_frame.py::test_the_version_warning": "its LD_PRELOAD version shim displaces the sanitizer runtime",
    "test_source_rules.py::test_the_installer_links_against_nothing_but_the_runtime": (
        "the sanitizer build links the sanitizer runtimes"
    ),
    "test_leak_check.py::test_one_small_object_per_call_is_seen": "leak_check's memory check is off in this run",
    "test_cli_conventions.py::test_a_large_input_finishes_under_a_memory_cap": (
        "the address sanitizer reserves more address space than the cap allows"
    ),
    "test_cli_conventions.py::test_a_stop_count_in_the_billions_keeps_the_memory_flat": (
        "the address sanitizer reserves more address space than the cap allows"
    ),
    "test_season_command.py::test_a_season_of_10_12_sessions_is_refused_at_once": (
        "its memory check reads the peak resident size, which the sanitizer's shadow memory and quarantine inflate"
    ),
    "test_sweep_budget.py::test_a_float_sweep_past_its_budget_ends_in_seconds_not_minutes": (
        "the address sanitizer reserves more address space than the cap allows"
    ),
    "test_replay_command.py::test_replay_memory_stays_flat": (
        "the address sanitizer's quarantine keeps freed memory resident, so it grows with the work done"
    ),
}

_AT_SCALE = "a walk of 10^6 to 10^9 run starts, minutes under the sanitizers; the normal run has it"

# Tests that could run there but are left out for time: tens of seconds to
# minutes each under the sanitizers, while every smaller walk of the run goes
# through the same engine code, and the normal run keeps them.
TOO_SLOW_UNDER_SANITIZERS = {
    "test_bounded_figures.py::test_a_figure_past_the_tolerance_is_null_with_a_bound_above_it": _AT_SCALE,
    "test_bounded_figures.py::test_a_probability_below_a_double_is_null_with_its_bound": _AT_SCALE,
    "test_bounded_figures.py::test_odds_check_what_a_bound_leaves_them": _AT_SCALE,
    "test_engine_accuracy.py::test_float_chains_beyond_the_budget_carry_a_bound_for_their_tail": _AT_SCALE,
    "test_session_rules.py::test_a_goal_out_of_reach_is_exactly_0_where_the_walk_alone_gives_a_bound[amounts0": (
        "a float walk carried to 1e-300, 20 s under the sanitizers; its other three cases take the same path"
    ),
    "test_quit_at_goal.py::test_odds_quitting_at_goal_the_issues_case": (
        "the quit-at-goal walk at 1,000 base units and stop 12; the smaller quit-at-goal tests take its path"
    ),
    "test_session_length.py::test_a_chain_that_climbs_without_end_has_its_bets_law_spin_by_spin": (
        "its oracle plays 400 bets in Python, slowed by the sanitizer's allocator; the walk is a small one"
    ),
    "test_sweep_budget.py::test_the_sweep_shows_its_progress_and_says_which_cells_the_budget_left_out": (
        "three float sweeps of 8 cells; the other budget tests walk the same cells' code"
    ),
    "test_engine.py::test_house_edge_is_paid_on_every_unit_wagered[case2-wheel2": (
        "La Partage's sweeps at stop 12 over a 500-unit floor, minutes under the sanitizers; the normal run has it"
    ),
}


def sanitizer_skip(nodeid: str) -> str | None:
    """Why the test `nodeid` is left out of the sanitizer run, or None."""
    name = nodeid.split("/")[-1]
    for kind, table in (("cannot run", CANNOT_RUN_UNDER_SANITIZERS), ("for time", TOO_SLOW_UNDER_SANITIZERS)):
        for prefix, reason in table.items():
            if name.startswith(prefix):
                return f"sanitizer run, {kind}: {reason}"
    return None


def pytest_collection_modifyitems(config, items):
    if not os.environ.get("ASCENDRA_SANITIZED"):
        return
    for item in items:
        reason = sanitizer_skip(item.nodeid)
        if reason is not None:
            item.add_marker(pytest.mark.skip(reason=reason))
