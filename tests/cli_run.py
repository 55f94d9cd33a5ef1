"""Runs the installed `ascendra` console script in a child process."""

import json
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

_SCRIPTS = pathlib.Path(sys.executable).parent


def console_script() -> str:
    found = shutil.which("ascendra", path=str(_SCRIPTS))
    if found is None:
        pytest.fail("the console script `ascendra` is not installed beside this Python: pip install '.[test]'")
    return found


def tool_env(**extra):
    """The child's environment: no mail settings of the developer's own, so
    the tool starts its local mail server."""
    env = {
        name: value
        for name, value in os.environ.items()
        if not name.startswith("ASCENDRA_SMTP_") and name != "ASCENDRA_SUPPORT_ADDRESS"
    }
    env.update(extra)
    return env


def run(*args, cwd=None, timeout=120, env=None, **popen):
    """Runs the tool; `env` adds to (or, with None values, removes from) the
    child's environment."""
    child_env = tool_env()
    for name, value in (env or {}).items():
        if value is None:
            child_env.pop(name, None)
        else:
            child_env[name] = value
    return subprocess.run(
        [console_script(), *map(str, args)],
        capture_output=True,
        text=True,
        cwd=cwd,
        env=child_env,
        timeout=timeout,
        **popen,
    )


def run_json(*args, **kwargs):
    """Runs a command with --json; returns the answer and the child's stderr."""
    done = run(*args, "--json", **kwargs)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout), done.stderr
