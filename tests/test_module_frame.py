"""Importing the strategy module: what it binds, once per process, in one
interpreter only, and what a failed or repeated initialisation does."""

import subprocess
import sys
import textwrap
import types

import pytest
from conftest import subprocess_env

EXPECTED_ATTRIBUTES = [
    "Rotavia",
    "time",
    "datetime",
    "os",
    "json",
    "Quotalis",
    "Plotvane",
    "pyautogui",
    "MIMEMultipart",
    "MIMEText",
    "smtplib",
    "send_email",
    "read_data_from_file",
    "process_data",
    "Ascendra_Strategy",
    "Ascendra_Simulator",
    "Ascendra_Percentage",
    "Ascendra_Optimal_Base_Unit",
]
# Bound after the seven functions, for the tool alone (README, "Report e-mail settings").
PRIVATE_FUNCTIONS = ["_check_address", "_mask_password"]


def run_python(code, env=None, check=True):
    result = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        env=env or subprocess_env(),
        timeout=120,
    )
    if check:
        assert result.returncode == 0, result.stderr
    return result


def test_a_fresh_import_binds_its_attributes_in_order():
    out = run_python("""
        import Ascendra
        print([k for k in vars(Ascendra) if not k.startswith("__")])
    """).stdout
    assert eval(out) == EXPECTED_ATTRIBUTES + PRIVATE_FUNCTIONS  # `stop` is not bound at import


def test_what_the_attributes_are():
    import datetime
    import email.mime.multipart
    import email.mime.text
    import json
    import os
    import smtplib
    import time

    import Ascendra
    import Plotvane
    import pyautogui
    import Quotalis
    import Rotavia

    expected = {
        "Rotavia": Rotavia,
        "time": time,
        "datetime": datetime.datetime,
        "os": os,
        "json": json,
        "Quotalis": Quotalis,
        "Plotvane": Plotvane,
        "pyautogui": pyautogui,
        "MIMEMultipart": email.mime.multipart.MIMEMultipart,
        "MIMEText": email.mime.text.MIMEText,
        "smtplib": smtplib,
    }
    for name, value in expected.items():
        assert vars(Ascendra)[name] is value, name
    for name in EXPECTED_ATTRIBUTES[11:] + PRIVATE_FUNCTIONS:
        function = getattr(Ascendra, name)
        assert isinstance(function, types.BuiltinFunctionType)
        assert function.__module__ == "Ascendra" and function.__self__ is Ascendra
        assert function.__name__ == name


def test_a_second_import_gives_the_same_module_without_running_again():
    run_python("""
        import importlib, sys
        import Ascendra as first
        first.Rotavia = "rebound by the host"
        del sys.modules["Ascendra"]
        import Ascendra as second
        assert second is first
        assert second.Rotavia == "rebound by the host"        # the execute step did not run again
        assert importlib.reload(second) is first and first.Rotavia == "rebound by the host"
    """)


def test_a_second_module_object_is_refused():
    result = run_python("""
        import importlib.util
        spec = importlib.util.find_spec("Ascendra")
        one = importlib.util.module_from_spec(spec)
        two = importlib.util.module_from_spec(spec)
        assert one is not two
        spec.loader.exec_module(one)
        try:
            spec.loader.exec_module(two)
        except RuntimeError as error:
            print(error)
        assert importlib.util.module_from_spec(spec) is one
    """)
    assert result.stdout.strip() == "Module 'Ascendra' has already been imported. Re-initialisation is not supported."


def test_a_second_interpreter_is_refused():
    result = run_python("""
        import _xxsubinterpreters as interpreters
        import Ascendra
        interpreter = interpreters.create(isolated=False)
        try:
            interpreters.run_string(interpreter, "import Ascendra")
        except interpreters.RunFailedError as error:
            print(error)
        finally:
            interpreters.destroy(interpreter)
    """)
    assert result.stdout.strip() == (
        "<class 'ImportError'>: Interpreter change detected - this module can only be loaded "
        "into one interpreter per process."
    )


def test_a_missing_host_module_fails_the_import_and_a_later_import_starts_over(tmp_path):
    result = run_python(
        f"""
        import sys
        try:
            import Ascendra
        except ModuleNotFoundError as error:
            print(error.name)
        assert "Ascendra" not in sys.modules
        sys.path.insert(0, {str(subprocess_env()["PYTHONPATH"].split(__import__("os").pathsep)[0])!r})
        import Ascendra
        print(Ascendra.Rotavia.__name__)
    """,
        env={**subprocess_env(), "PYTHONPATH": str(tmp_path)},
    )
    assert result.stdout.split() == ["Rotavia", "Rotavia"]


SHIM = r"""
const char *Py_GetVersion(void) { return VERSION; }
"""


@pytest.fixture(scope="module")
def version_shims(tmp_path_factory):
    """Shared libraries that make the interpreter report another version."""
    if sys.platform != "linux":
        pytest.skip("needs LD_PRELOAD")
    folder = tmp_path_factory.mktemp("shims")
    shims = {}
    for version in ["3.13.0 (main)", "3.120 (main)", "3.12+ (main)"]:
        source = folder / "shim.c"
        source.write_text(SHIM.replace("VERSION", '"' + version + '"'))
        library = folder / f"shim{len(shims)}.so"
        subprocess.run(["gcc", "-shared", "-fPIC", "-o", str(library), str(source)], check=True)
        shims[version] = library
    return shims


@pytest.mark.parametrize(
    "version, warned",
    [
        ("3.13.0 (main)", "3.13"),
        ("3.120 (main)", "3.12"),
        ("3.12+ (main)", None),
    ],
)
@pytest.mark.parametrize("module", ["Ascendra", "Ascendra_Setup"])
def test_the_version_warning(version_shims, tmp_path, version, warned, module):
    env = subprocess_env(LD_PRELOAD=str(version_shims[version]))
    code = f"""
        import sys, warnings
        sys._MEIPASS = {str(tmp_path)!r}   # keeps the installer away from real files
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            import {module}
        print([str(w.message) for w in caught if w.category is RuntimeWarning])
    """
    messages = eval(run_python(code, env=env).stdout.strip().splitlines()[-1])
    if warned is None:
        assert messages == []
    else:
        assert messages == [f"compiletime version 3.12 of module '{module}' does not match runtime version {warned}"]
        strict = run_python(
            f"import sys; sys._MEIPASS = {str(tmp_path)!r}; import {module}",
            env={**env, "PYTHONWARNINGS": "error::RuntimeWarning"},
            check=False,
        )
        assert strict.returncode != 0 and "does not match runtime version" in strict.stderr
