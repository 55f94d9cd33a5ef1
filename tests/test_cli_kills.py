"""Commands stopped by a signal at random moments (SIGKILL among them, which
nothing can catch): every kill leaves the user's files as they were or as the
command was to leave them, never cut short or half-edited, and the next run
completes the job."""

import concurrent.futures
import contextlib
import json
import os
import random
import signal
import socket
import subprocess
import sys
import time

import pytest
from cli_run import console_script, run, tool_env

pytestmark = pytest.mark.skipif(sys.platform == "win32", reason="kills process groups with POSIX signals")

# Per command. The sanitizer build runs every child many times slower: there the same kills, fewer of
# them, check that nothing the sanitizer sees goes wrong; the normal run makes the full count.
KILLS = 31 if os.environ.get("ASCENDRA_SANITIZED") else 201
WORKERS = max(1, min(4, os.cpu_count() or 1))


def run_killed(argv, *, delay, signum, env, cwd=None):
    """Runs `argv` in a process group of its own, sends `signum` to the whole
    group after `delay` seconds (a child the tool started goes too), and
    returns once every process of the group has ended."""
    child = subprocess.Popen(
        argv,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
        env=env,
        cwd=cwd,
        start_new_session=True,
    )
    try:
        time.sleep(delay)
        with contextlib.suppress(ProcessLookupError):
            os.killpg(child.pid, signum)
        child.wait(timeout=60)
    finally:
        if child.poll() is None:
            os.killpg(child.pid, signal.SIGKILL)
            child.wait(timeout=60)
    deadline = time.monotonic() + 30
    while True:  # the group outlives its leader while a child of it still runs
        try:
            os.killpg(child.pid, 0)
        except ProcessLookupError:
            return
        assert time.monotonic() < deadline, f"a process of group {child.pid} still runs"
        time.sleep(0.005)


def full_run_seconds(argv, env, runs=WORKERS):
    """How long the command takes, unkilled, as many at once as the kills run."""

    def timed(_):
        started = time.monotonic()
        subprocess.run(argv(), env=env, capture_output=True, timeout=120)
        return time.monotonic() - started

    with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
        return max(pool.map(timed, range(runs)))


def in_parallel(work, count):
    with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
        return list(pool.map(work, range(count)))


# -- uninstall-ui ---------------------------------------------------------------------

HOST_FILES = ("index.html", "scripts.js")
# The user's own lines after the host's: large files make the edit a good
# share of the run, so that many kills land in it.
USER_LINES = {"index.html": "<p>the user's own line {}</p>\n", "scripts.js": "// the user's own line {}\n"}
PADDING = 10_000


@pytest.fixture(scope="module")
def host_versions(tmp_path_factory):
    """The host files as they are installed and as an uninstall leaves them."""
    from test_cli_install_ui import SAMPLE_HOST

    folder = tmp_path_factory.mktemp("host")
    uninstalled = {}
    for name in HOST_FILES:
        text = (SAMPLE_HOST / name).read_text() + "".join(USER_LINES[name].format(i) for i in range(PADDING))
        (folder / name).write_text(text)
        uninstalled[name] = (folder / name).read_bytes()
    done = run("install-ui", folder)
    assert done.returncode == 0, done.stderr
    installed = {name: (folder / name).read_bytes() for name in HOST_FILES}
    assert all(installed[name] != uninstalled[name] for name in HOST_FILES)
    return installed, uninstalled


def test_uninstall_killed_at_random_moments_leaves_each_file_old_or_new_and_a_rerun_completes(tmp_path, host_versions):
    installed, uninstalled = host_versions
    env = tool_env()
    signals = (signal.SIGKILL, signal.SIGTERM, signal.SIGHUP, signal.SIGINT)

    def fresh(number):
        folder = tmp_path / f"host-{number}"
        folder.mkdir()
        for name in HOST_FILES:
            (folder / name).write_bytes(installed[name])
        return folder

    calibration = iter(range(-WORKERS, 0))
    seconds = full_run_seconds(lambda: [console_script(), "uninstall-ui", fresh(next(calibration))], env)

    def kill_one(number):
        rng = random.Random(number)
        folder = fresh(number)
        run_killed(
            [console_script(), "uninstall-ui", folder],
            delay=rng.uniform(0, seconds),
            signum=signals[number % len(signals)],
            env=env,
        )
        states = {}
        for name in HOST_FILES:
            content = (folder / name).read_bytes()
            states[name] = "old" if content == installed[name] else "new" if content == uninstalled[name] else "broken"
        failure = None
        if set(states.values()) != {"new"} or len(list(folder.iterdir())) > len(HOST_FILES):
            rerun = run("uninstall-ui", folder)  # a kill after the last edit leaves nothing to complete
            if rerun.returncode != 0:
                failure = f"exit code {rerun.returncode}: {rerun.stderr}"
        if not all((folder / name).read_bytes() == uninstalled[name] for name in HOST_FILES):
            failure = failure or "the rerun left the strategy installed"
        left = sorted(p.name for p in folder.iterdir() if p.name not in HOST_FILES)
        return states, failure, left

    outcomes = in_parallel(kill_one, KILLS)
    broken = [(n, states) for n, (states, *_) in enumerate(outcomes) if "broken" in states.values()]
    assert broken == [], f"{len(broken)} of {KILLS} kills left a host file neither old nor new: {broken[:5]}"
    failed = [(n, failure) for n, (_, failure, _) in enumerate(outcomes) if failure]
    assert failed == [], f"{len(failed)} reruns did not complete the job: {failed[:3]}"
    assert [(n, left) for n, (*_, left) in enumerate(outcomes) if left] == []  # nothing of a killed run stays
    seen = {state for states, *_ in outcomes for state in states.values()}
    assert seen == {"old", "new"}, "the kills should land both before and after the edit"


# -- play --appdata -------------------------------------------------------------------

# The user's saved form, as the host writes it, with a member of the host's own.
USER_FORM = json.dumps({"option_menu_ascendra": "Ascendra on Odd", "ascendra_stop_wins": "4", "theme": "dark"})


def test_play_with_the_users_appdata_killed_at_random_moments_never_loses_the_form_file(tmp_path):
    # A report server that refuses at once: no local server to start, so a run
    # is mostly the session itself, which is when the form file is read.
    env = tool_env(
        TMPDIR=str(tmp_path),  # the private folders a killed run cannot remove
        OPENBLAS_NUM_THREADS="1",
        ASCENDRA_SMTP_SERVER="127.0.0.1",
        ASCENDRA_SMTP_PORT="9",
        ASCENDRA_SMTP_USERNAME="player",
        ASCENDRA_SMTP_PASSWORD="secret",
        ASCENDRA_SUPPORT_ADDRESS="support@ascendra.test",
    )
    signals = (signal.SIGTERM, signal.SIGHUP, signal.SIGKILL)

    def fresh(number):
        appdata = tmp_path / f"user-{number}"
        (appdata / "Brellinor").mkdir(parents=True)
        (appdata / "Brellinor" / "form_data.txt").write_text(USER_FORM)
        return appdata

    def play(number):
        appdata = fresh(number)
        argv = [console_script(), "play", "--appdata", appdata, "--seed", str(number), "--out", appdata / "out"]
        return argv, appdata

    calibration = iter(range(-WORKERS, 0))
    seconds = full_run_seconds(lambda: play(next(calibration))[0], env)

    def kill_one(number):
        rng = random.Random(number)
        argv, appdata = play(number)
        run_killed(argv, delay=rng.uniform(0, seconds), signum=signals[number % len(signals)], env=env)
        form = appdata / "Brellinor" / "form_data.txt"
        return signals[number % len(signals)].name, form.read_text() if form.is_file() else None

    outcomes = in_parallel(kill_one, KILLS)
    lost = [(number, name, content) for number, (name, content) in enumerate(outcomes) if content != USER_FORM]
    by_signal = {s.name: sum(name == s.name for _, name, _ in lost) for s in signals}
    assert lost == [], f"{len(lost)} of {KILLS} kills changed the user's form file ({by_signal}): {lost[:5]}"

    argv, appdata = play(KILLS)
    again = subprocess.run(argv, env=tool_env(TMPDIR=str(tmp_path)), capture_output=True, text=True, timeout=120)
    assert again.returncode == 0, again.stderr
    assert "from the form-data file" in again.stdout and "Ascendra on Odd" in again.stdout
    assert (appdata / "Brellinor" / "form_data.txt").read_text() == USER_FORM


# -- the run's private folders ------------------------------------------------------------

SCRATCH_RUNS = 6 if os.environ.get("ASCENDRA_SANITIZED") else 24


def scratch_folders(root):
    return sorted(path.name for path in root.iterdir() if path.name.startswith("ascendra-"))


def test_sigterm_is_handled_as_ctrl_c_and_leaves_no_private_folder(tmp_path):
    """`report` draws its pictures into a private folder and copies the
    form file into another: SIGTERM at any moment of the work ends it as
    Ctrl-C does, those folders removed, with exit code 143."""
    scratch = tmp_path / "tmp"
    scratch.mkdir()
    env = tool_env(TMPDIR=str(scratch), OPENBLAS_NUM_THREADS="1")
    appdata = tmp_path / "user"
    (appdata / "Brellinor").mkdir(parents=True)
    (appdata / "Brellinor" / "form_data.txt").write_text(USER_FORM)
    seconds = full_run_seconds(lambda: [console_script(), "report", "--out", tmp_path / "calibration"], env)

    def terminate_one(number):
        child = subprocess.Popen(
            [console_script(), "report", "--appdata", appdata, "--out", tmp_path / f"out-{number}"],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
            env=env,
        )
        try:
            child.stdout.readline()  # the command has begun: its handler is in place
            deadline = time.monotonic() + 60
            while not list(scratch.glob(f"ascendra-appdata-{child.pid}-*")):  # its private folder is made
                if child.poll() is not None or time.monotonic() > deadline:
                    break
                time.sleep(0.005)
            # Somewhere in the work that follows (the calibration's run had no form file to copy).
            time.sleep(random.Random(number).uniform(0, seconds / 2))
            child.send_signal(signal.SIGTERM)
            _, errors = child.communicate(timeout=60)
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
        return child.returncode, errors, (tmp_path / f"out-{number}" / "report.html").is_file()

    outcomes = in_parallel(terminate_one, SCRATCH_RUNS)
    # After its work, on the way out of the interpreter, the signal's own default ends it (-15).
    assert all(code in (143, 0) or (code == -signal.SIGTERM and done) for code, _, done in outcomes), outcomes
    assert sum(code == 143 for code, *_ in outcomes) > SCRATCH_RUNS // 2, "most signals should land in the work"
    assert all(errors.endswith("ascendra: terminated\n") for code, errors, _ in outcomes if code == 143)
    assert scratch_folders(scratch) == []


def test_the_next_run_removes_what_a_killed_run_left_and_nothing_else(tmp_path):
    """SIGKILL leaves the private folder with its copy of the form file; the next run's
    own folder first sweeps it, and only it: a folder whose process still
    runs, one without the mark, one marked on another machine, a user's
    folder of a like name and a link all stay."""
    scratch = tmp_path / "tmp"
    scratch.mkdir()
    appdata = tmp_path / "user"
    (appdata / "Brellinor").mkdir(parents=True)
    (appdata / "Brellinor" / "form_data.txt").write_text(USER_FORM)
    env = tool_env(TMPDIR=str(scratch), OPENBLAS_NUM_THREADS="1")
    child = subprocess.Popen(
        [console_script(), "report", "--appdata", appdata, "--out", tmp_path / "out"],
        stdout=subprocess.DEVNULL,
        env=env,
    )
    try:
        deadline = time.monotonic() + 60
        while not list(scratch.glob("ascendra-appdata-*/Brellinor/form_data.txt")):  # the form file is copied
            assert child.poll() is None and time.monotonic() < deadline, "report ended before its form was copied"
            time.sleep(0.01)
    finally:
        child.kill()
        child.wait()
    (killed,) = scratch_folders(scratch)

    host = socket.gethostname()
    gone = _ended_pid()
    kept = {
        f"ascendra-report-{os.getpid()}-alive000": f"{os.getpid()} {host}",  # its process runs: this one
        f"ascendra-report-{gone}-nomark00": None,
        f"ascendra-report-{gone}-elsewhre": f"{gone} another-machine",
        "ascendra-report-my-notes": f"{gone} {host}",
    }
    for name, mark in kept.items():
        (scratch / name).mkdir()
        if mark is not None:
            (scratch / name / ".ascendra-scratch").write_text(mark)
    (scratch / f"ascendra-report-{gone}-alinkxyz").symlink_to(scratch / f"ascendra-report-{gone}-nomark00")

    done = subprocess.run([console_script(), "odds", "--stop", "1"], env=env, capture_output=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert killed not in scratch_folders(scratch)
    assert scratch_folders(scratch) == sorted([*kept, f"ascendra-report-{gone}-alinkxyz"])


def _ended_pid():
    ended = subprocess.Popen([sys.executable, "-c", ""])
    ended.wait()
    return ended.pid
