"""Runs the `ascendra` tool: in the test process through `main(argv)` (the
`tool` fixture), or as the installed console script in a child process for
what needs one (an exit code the interpreter sets, a signal, a pipe, a
resource limit)."""

import dataclasses
import json
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

_SCRIPTS = pathlib.Path(sys.executable).parent


def _mail_setting(name: str) -> bool:
    return name.startswith("ASCENDRA_SMTP_") or name == "ASCENDRA_SUPPORT_ADDRESS"


@dataclasses.dataclass
class Done:
    returncode: int
    stdout: str
    stderr: str


class Tool:
    """`tool(*args, env=...)` runs one command in this process and returns
    its exit code and what it printed; `env` adds to (or, with None values,
    removes from) the environment for that run only."""

    def __init__(self, capsys, monkeypatch) -> None:
        self._capsys, self._monkeypatch = capsys, monkeypatch

    def __call__(self, *args, env=None) -> Done:
        with self._monkeypatch.context() as patch:
            for name, value in (env or {}).items():
                if value is None:
                    patch.delenv(name, raising=False)
                else:
                    patch.setenv(name, value)
            from ascendra_tools.cli import main

            self._capsys.readouterr()
            code = main([str(arg) for arg in args])
            out, err = self._capsys.readouterr()
        return Done(code, out, err)

    def json(self, *args, **kwargs):
        """Runs a command with --json; returns the answer and its stderr."""
        done = self(*args, "--json", **kwargs)
        assert done.returncode == 0, done.stderr
        return json.loads(done.stdout), done.stderr


def in_process_tool(capsys, monkeypatch) -> Tool:
    """The tool in this process (the `tool` fixture), without the developer's
    own mail settings, so that `play` starts its local mail server."""
    for name in list(os.environ):
        if _mail_setting(name):
            monkeypatch.delenv(name)
    return Tool(capsys, monkeypatch)


def console_script() -> str:
    found = shutil.which("ascendra", path=str(_SCRIPTS))
    if found is None:
        pytest.fail("the console script `ascendra` is not installed beside this Python: pip install '.[test]'")
    return found


def tool_env(**extra):
    """A child's environment: no mail settings of the developer's own."""
    env = {name: value for name, value in os.environ.items() if not _mail_setting(name)}
    env.update(extra)
    return env


def cap_address_space(cap=1 << 30):
    """For a child's preexec_fn: its address space capped (1 GiB), so that a
    runaway read ends in MemoryError instead of taking the machine's memory."""
    import resource

    resource.setrlimit(resource.RLIMIT_AS, (cap, cap))


def run(*args, cwd=None, timeout=120, env=None, **popen):
    """Runs the installed console script in a child process; `env` adds to
    (or, with None values, removes from) the child's environment."""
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
