"""The shared layer's `with` against Python's own statement: one table of
managers and blocks, each run both ways over the same kind of object, with
what the manager saw and how the block ended compared. The layer is reached
through a small test module compiled from tests/fixtures/with_block."""

import importlib.util
import os
import pathlib
import shutil
import subprocess
import sys
import sysconfig

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
PROBE = ROOT / "tests" / "fixtures" / "with_block" / "probe.cpp"


@pytest.fixture(scope="module")
def probe(tmp_path_factory):
    compiler = shutil.which("c++") or shutil.which("g++") or shutil.which("clang++")
    if compiler is None or sys.platform == "win32":
        pytest.skip("needs a C++ compiler that builds shared libraries the POSIX way")
    folder = tmp_path_factory.mktemp("with_block_probe")
    library = folder / ("with_block_probe" + sysconfig.get_config_var("EXT_SUFFIX"))
    subprocess.run(
        [
            compiler,
            "-std=c++20",
            "-shared",
            "-fPIC",
            "-O1",
            f"-I{ROOT}",
            f"-I{sysconfig.get_paths()['include']}",
            str(PROBE),
            str(ROOT / "capi" / "context.cpp"),
            "-o",
            str(library),
        ],
        check=True,
        env={k: v for k, v in os.environ.items() if k != "LD_PRELOAD"},
    )  # a sanitizer run's preload
    spec = importlib.util.spec_from_file_location("with_block_probe", library)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


events = []


def describe(error):
    return None if error is None else (type(error).__name__, str(error))


class Manager:
    """Records what the statement does with it; `answer` is what __exit__ returns."""

    def __init__(self, answer=None, exit_error=None, enter_error=None):
        self.answer, self.exit_error, self.enter_error = answer, exit_error, enter_error

    def __enter__(self):
        events.append("enter")
        if self.enter_error:
            raise self.enter_error("from __enter__")
        return "value"

    def __exit__(self, kind, error, traceback):
        handled = sys.exception()
        events.append(
            (
                "exit",
                kind and kind.__name__,
                describe(error),
                traceback is (error.__traceback__ if error else None),
                describe(handled),
                handled is error if error else None,
            )
        )
        if self.exit_error:
            raise self.exit_error("from __exit__")
        return self.answer


class FailingTruth:
    def __bool__(self):
        raise ZeroDivisionError("from the answer's truth")


class Logged:
    """A method whose look-up is recorded."""

    def __init__(self, name):
        self.name = name

    def __get__(self, instance, owner):
        events.append(("look up", self.name))
        return getattr(Manager, self.name).__get__(instance, owner)


class LoggedManager(Manager):
    __enter__ = Logged("__enter__")
    __exit__ = Logged("__exit__")


class OnlyEnter:
    def __enter__(self):
        events.append("enter")


def instance_methods_only():
    manager = type("Bare", (), {})()
    manager.__enter__ = lambda: events.append("instance enter")
    manager.__exit__ = lambda *args: events.append("instance exit")
    return manager


def instance_methods_over_type_methods():
    manager = Manager()
    manager.__enter__ = lambda: events.append("instance enter")
    manager.__exit__ = lambda *args: events.append("instance exit")
    return manager


def returns(value):
    return value + "!"


def fails(value):
    raise ValueError("from the block")


MANAGERS = {
    "plain": Manager,
    "suppressing": lambda: Manager(answer=True),
    "exit raises": lambda: Manager(exit_error=OSError),
    "exit's answer fails its truth test": lambda: Manager(answer=FailingTruth()),
    "enter raises": lambda: Manager(enter_error=RuntimeError),
    "look-ups recorded": LoggedManager,
    "methods only on the instance": instance_methods_only,
    "instance methods over the type's": instance_methods_over_type_methods,
    "no __exit__": OnlyEnter,
    "no methods at all": object,
}
BODIES = {"returns": returns, "raises": fails, "bad_alloc": "bad_alloc", "logic_error": "logic_error"}

# What each C++ exception becomes on its way out of the layer.
AS_PYTHON = {"bad_alloc": MemoryError, "logic_error": lambda: SystemError("thrown in the block")}


def python_with(manager, body):
    with manager as value:
        if isinstance(body, str):
            raise AS_PYTHON[body]()
        return body(value)


def outcome(run, manager, body, outer):
    """What the manager saw and how the block ended; with `outer`, the
    block runs while another exception is being handled."""
    events.clear()
    try:
        if outer:
            try:
                raise KeyError("handled outside")
            except KeyError:
                result = run(manager, body)
                after = describe(sys.exception())
        else:
            result = run(manager, body)
            after = describe(sys.exception())
    except BaseException as error:  # noqa: B902 - every way out is compared
        return list(events), ("raised", describe(error), describe(error.__context__))
    return list(events), ("returned", result, after)


# The runtime raises its preallocated MemoryError unchained, whoever asks for
# it: inside an except, bad_alloc's error has no __context__ where Python's
# `raise MemoryError()` has one. That row is left out.
CASES = [
    pytest.param(manager, body, outer, id=f"{manager}-{body}" + ("-inside an except" if outer else ""))
    for manager in MANAGERS
    for body in BODIES
    for outer in (False, True)
    if not (outer and body == "bad_alloc")
]


@pytest.mark.parametrize("manager, body, outer", CASES)
def test_the_layer_runs_a_block_as_the_statement_does(probe, manager, body, outer):
    expected = outcome(python_with, MANAGERS[manager](), BODIES[body], outer)
    assert outcome(probe.with_block, MANAGERS[manager](), BODIES[body], outer) == expected


def test_the_table_covers_the_faults_it_is_meant_to_catch(probe):
    # A few rows spelled out, so that a statement-like mistake on both sides
    # cannot make the comparison pass.
    _, ended = outcome(probe.with_block, Manager(exit_error=OSError), fails, False)
    assert ended == ("raised", ("OSError", "from __exit__"), ("ValueError", "from the block"))
    seen, _ = outcome(probe.with_block, Manager(), fails, False)
    assert seen == [
        "enter",
        ("exit", "ValueError", ("ValueError", "from the block"), True, ("ValueError", "from the block"), True),
    ]
    seen, _ = outcome(probe.with_block, LoggedManager(), returns, False)
    assert seen[:3] == [("look up", "__enter__"), ("look up", "__exit__"), "enter"]
    seen, ended = outcome(probe.with_block, Manager(), "logic_error", False)
    assert seen[1][1] == "SystemError" and ended[0] == "raised"
    _, ended = outcome(probe.with_block, instance_methods_only(), returns, False)
    assert ended == ("raised", ("TypeError", "'Bare' object does not support the context manager protocol"), None)
