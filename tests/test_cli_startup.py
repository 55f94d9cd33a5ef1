"""What a run of the tool imports: `--help` the parser alone, a command its
own module and what that uses, nothing of the others (mail, pictures, the
installer, the engine). Each case starts a fresh interpreter, since a module
once imported stays in sys.modules; its figures are in
bench/startup_speed.py."""

import json
import pathlib
import subprocess
import sys

import pytest

from ascendra_tools.cli.commands import COMMANDS

# Runs main(argv) in a fresh interpreter (-P: the installed package) and
# prints its exit code and every module then loaded, as one JSON line on stderr.
CHILD = """\
import contextlib, os, sys
from ascendra_tools.cli.main import main
with open(os.devnull, "w") as devnull, contextlib.redirect_stdout(devnull):
    code = main(sys.argv[1:])
modules = sorted(sys.modules)
import json
print(json.dumps({"code": code, "modules": modules}), file=sys.stderr)
"""

# Loaded at start-up, these cost more than everything the parser needs.
HEAVY = {
    "smtplib",
    "ssl",
    "email",
    "matplotlib",
    "numpy",
    "importlib.metadata",
    "typing",
    "subprocess",
    "shutil",  # with its archive modules
    "_ascendra_engine",
    "Ascendra",
    "Ascendra_Setup",
    "starlette",  # the app's server, and what it brings
    "uvicorn",
    "anyio",
    "asyncio",
}
COMMAND_MODULES = {f"ascendra_tools.cli.commands.{name.replace('-', '_')}" for name in COMMANDS}


def loaded(tmp_path, *argv) -> tuple[int, set[str]]:
    done = subprocess.run(
        [sys.executable, "-P", "-c", CHILD, *argv],
        capture_output=True,
        text=True,
        cwd=tmp_path,
        timeout=60,
    )
    answer = json.loads(done.stderr.strip().splitlines()[-1])
    return answer["code"], set(answer["modules"])


def heavy_among(modules: set[str]) -> set[str]:
    return {name for name in modules if name in HEAVY or name.split(".")[0] in HEAVY}


@pytest.mark.parametrize(
    "argv, code",
    [
        (["--help"], 0),
        (["--traceback", "--help"], 0),
        (["no-such-command"], 2),  # the usage error lists every command and imports none
    ],
)
def test_help_and_a_usage_error_load_the_parser_alone(tmp_path, argv, code):
    exit_code, modules = loaded(tmp_path, *argv)
    assert exit_code == code
    assert heavy_among(modules) == set()
    assert modules & COMMAND_MODULES == set()
    assert not {name for name in modules if name.startswith(("ascendra_tools.exact", "ascendra_tools.cli.render"))}


@pytest.mark.parametrize(
    "argv, own, not_loaded",
    [
        # compare computes on the engine, and needs no mail, pictures, installer or played sessions.
        (
            ["compare"],
            "compare",
            {"smtplib", "ssl", "matplotlib", "numpy", "importlib.metadata", "typing", "subprocess", "csv", "json"}
            | {"shutil", "pathlib", "ascendra_tools.exact.live", "ascendra_tools.exact.base_units"},
        ),
        (["compare", "--csv", "lines.csv"], "compare", {"smtplib", "ssl", "matplotlib", "numpy"}),
        (["sweep", "--help"], "sweep", {"smtplib", "ssl", "matplotlib", "numpy", "importlib.metadata", "shutil"}),
        (["app", "--help"], "app", {"starlette", "uvicorn", "anyio", "asyncio", "matplotlib"}),
    ],
)
def test_a_command_loads_its_own_module_and_what_it_uses(tmp_path, argv, own, not_loaded):
    exit_code, modules = loaded(tmp_path, *argv)
    assert exit_code == 0
    assert modules & COMMAND_MODULES == {f"ascendra_tools.cli.commands.{own}"}
    assert {name for name in modules if name.split(".")[0] in not_loaded or name in not_loaded} == set()
    if argv[0] == "compare" and "--help" not in argv:
        assert "_ascendra_engine" in modules  # its figures are computed, not skipped
        assert ("csv" in modules) == ("--csv" in argv)


def test_the_version_is_read_when_asked(tmp_path):
    exit_code, modules = loaded(tmp_path, "--version")
    assert exit_code == 0 and "importlib.metadata" in modules


def test_every_command_module_is_in_the_table():
    # A module missing from COMMANDS would be unreachable; a name without its module fails at its first use.
    folder = pathlib.Path(sys.modules["ascendra_tools.cli.commands"].__file__).parent
    modules = {path.stem for path in folder.glob("*.py") if path.stem != "__init__"}
    assert modules == {name.replace("-", "_") for name in COMMANDS}


@pytest.mark.parametrize("columns", [None, "100", "40", "0", "-3", "wide", ""])
def test_the_help_is_as_wide_as_shutil_would_make_it(monkeypatch, columns):
    import shutil

    from ascendra_tools.cli.help_format import terminal_columns

    if columns is None:
        monkeypatch.delenv("COLUMNS", raising=False)
    else:
        monkeypatch.setenv("COLUMNS", columns)
    monkeypatch.delenv("LINES", raising=False)
    assert terminal_columns() == shutil.get_terminal_size().columns
