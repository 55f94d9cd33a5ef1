"""Re-importing a module that is already loaded: CPython hands the existing
module object back from the create step and resets its state until the
execute step runs. A function called in that window must work or raise a
clear error, never crash, and each re-import must leave nothing behind.
Every case runs in a child process, for each module on the shared frame."""

import subprocess
import sys
import textwrap

import pytest
from conftest import subprocess_env

NOT_READY = "module '{module}' is not initialised: an import of it has not finished; call again once it has"

# A call of one of the module's functions that needs its data, and the
# ordinary outcome of that call once the module is ready.
CALLS = {
    "Ascendra": (
        "Ascendra.process_data({'option_menu_ascendra': 'Ascendra on Red', 'ascendra_stop_wins': 2})",
        "('Ascendra on Red', 2)",
    ),
    "Ascendra_Setup": ("Ascendra_Setup.delete_blocks_from_js_file(MISSING, [])", "FileNotFoundError"),
    # The tool's engine shares the frame; its answer is a dict keyed by the module's interned names.
    "_ascendra_engine": (
        "_ascendra_engine.walk(1, 10, 1, 5, 2, False, 18 / 37, 0.0, None, 1 << 20, 1e-13, 10 ** 7, "
        "None, 0.0)['states']",
        "16",
    ),
}

PRELUDE = """
    import importlib, importlib.machinery, importlib.util, sys, threading
    sys._MEIPASS = {empty!r}          # the installer's own run finds no host files
    MISSING = {empty!r} + "/missing.js"
    import {module}
    NOT_READY = {not_ready!r}

    def call():
        try:
            return repr({call})
        except FileNotFoundError:
            return "FileNotFoundError"
        except RuntimeError as error:
            assert str(error) == NOT_READY, error
            return "not ready"
"""


def run_child(module, code, tmp_path):
    call, _ = CALLS[module]
    prelude = PRELUDE.format(empty=str(tmp_path), module=module, not_ready=NOT_READY.format(module=module), call=call)
    result = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(prelude) + textwrap.dedent(code)],
        capture_output=True,
        text=True,
        env=subprocess_env(),
        timeout=300,
    )
    assert result.returncode == 0, result.stderr[-3000:]
    return result.stdout.strip().splitlines()[-1]


@pytest.mark.parametrize("module", sorted(CALLS))
def test_functions_called_while_other_threads_reimport(module, tmp_path):
    outcomes = run_child(
        module,
        f"""
        sys.setswitchinterval(1e-6)
        original = {module}
        outcomes = set()
        done = threading.Event()

        def caller():
            while not done.is_set():
                outcomes.add(call())

        def importer():
            for _ in range(300):
                sys.modules.pop("{module}", None)
                assert importlib.import_module("{module}") is original

        callers = [threading.Thread(target=caller) for _ in range(4)]
        importers = [threading.Thread(target=importer) for _ in range(2)]
        for thread in callers + importers:
            thread.start()
        for thread in importers:
            thread.join()
        done.set()
        for thread in callers:
            thread.join()
        assert call() == {CALLS[module][1]!r}
        print(sorted(outcomes))
    """,
        tmp_path,
    )
    assert set(eval(outcomes)) <= {CALLS[module][1], "not ready"}
    assert CALLS[module][1] in eval(outcomes)


@pytest.mark.parametrize("module", sorted(CALLS))
def test_a_spec_whose_property_calls_the_module_while_it_is_imported_again(module, tmp_path):
    seen = run_child(
        module,
        f"""
        found = importlib.util.find_spec("{module}")
        seen = []

        class CallingSpec(importlib.machinery.ModuleSpec):
            # Read by the import machinery between the create and execute steps.
            @property
            def submodule_search_locations(self):
                seen.append(call())
                return None

            @submodule_search_locations.setter
            def submodule_search_locations(self, value):
                pass

        spec = CallingSpec("{module}", found.loader, origin=found.origin)
        del sys.modules["{module}"]
        module = importlib.util.module_from_spec(spec)
        assert module is {module}
        spec.loader.exec_module(module)
        seen.append(call())
        print(seen)
    """,
        tmp_path,
    )
    assert eval(seen) == ["not ready", CALLS[module][1]]


@pytest.mark.parametrize("module", sorted(CALLS))
def test_a_reimport_leaves_nothing_behind(module, tmp_path):
    # Allocations made under the extension loader's two steps that are still
    # alive after the re-imports. The state block that a reset once abandoned
    # was one live allocation per re-import.
    grown = run_child(
        module,
        f"""
        import gc, tracemalloc
        loader = importlib.machinery.ExtensionFileLoader
        steps = {{line for function in (loader.create_module, loader.exec_module)
                 for _, _, line in function.__code__.co_lines() if line is not None}}

        def under_steps(statistic):
            return any(frame.filename.endswith("_bootstrap_external>") and frame.lineno in steps
                       for frame in statistic.traceback)

        def reimport(times):
            for _ in range(times):
                del sys.modules["{module}"]
                importlib.import_module("{module}")
            gc.collect()

        tracemalloc.start(30)
        reimport(10)
        before = tracemalloc.take_snapshot()
        reimport(2000)
        after = tracemalloc.take_snapshot()
        changes = [s for s in after.compare_to(before, "traceback") if under_steps(s)]
        print((sum(s.count_diff for s in changes), sum(s.size_diff for s in changes)))
    """,
        tmp_path,
    )
    blocks, size = eval(grown)
    # The import machinery's own caches grow a little, but not with each re-import.
    assert blocks < 500 and size < 50_000, (blocks, size)


@pytest.mark.parametrize("module", sorted(CALLS))
def test_a_collected_module_releases_its_record_and_a_new_import_starts_over(module, tmp_path):
    outcome = run_child(
        module,
        f"""
        import gc, weakref
        function = {module}.{CALLS[module][0].split("(")[0].split(".")[1]}
        first = weakref.ref({module})
        del sys.modules["{module}"], {module}
        gc.collect()
        assert first() is not None          # a function of it still holds it
        del function
        gc.collect()                        # the module, its namespace and functions form a cycle
        assert first() is None
        import {module}
        print(call())
    """,
        tmp_path,
    )
    assert outcome == CALLS[module][1]
