"""Plants one-reference leaks in a copy of the sources and checks that the leak
tests catch each one. Nothing here touches the working tree or .venv.

    .venv/bin/python scripts/plant_leaks.py [--only NAME ...]

The copy's module functions are wrapped: with ASCENDRA_PLANT=<function>:<i>
a call keeps one extra reference to its i-th argument (as passed, keywords
after the positionals), with <function>:result one to its result. A few
leaks planted inside the functions' bodies are switched the same way. One
build serves every mutant; each runs the leak tests of its function, as
many at once as there are processors (--jobs). It exits with 1 when any
planted leak is not caught, so that leak tests that stop seeing leaks fail.
"""

import argparse
import concurrent.futures
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent

# function: (source file, parameters, the leak tests that must catch it)
FUNCTIONS = {
    "Ascendra_Strategy": ("ascendra/live/strategy.cpp", "ascendra_strategy", 11, ["test_live_setup.py"]),
    "Ascendra_Simulator": ("ascendra/analysis/simulator.cpp", "ascendra_simulator", 4, ["test_simulator.py"]),
    "Ascendra_Percentage": ("ascendra/analysis/percentage.cpp", "ascendra_percentage", 5, ["test_percentage.py"]),
    "Ascendra_Optimal_Base_Unit": (
        "ascendra/analysis/optimal_base_unit.cpp",
        "ascendra_optimal_base_unit",
        6,
        ["test_optimal_base_unit.py"],
    ),
    "send_email": (
        "ascendra/report/send_email.cpp",
        "send_email",
        12,
        ["test_send_email.py", "test_send_email_delivery.py"],
    ),
    "_check_address": ("ascendra/report/address.cpp", "check_address", 2, ["test_send_email.py"]),
    "_mask_password": ("ascendra/report/masking.cpp", "mask_password", 3, ["test_send_email_exchange.py"]),
    "read_data_from_file": ("ascendra/form_data.cpp", "read_data_from_file", 1, ["test_form_data.py"]),
    "process_data": ("ascendra/form_data.cpp", "process_data", 1, ["test_form_data.py"]),
    "add_code_after_line": ("ascendra_setup/insertion.cpp", "add_code_after_line", 3, ["test_setup_insertion.py"]),
    "add_code_after_two_lines": (
        "ascendra_setup/insertion.cpp",
        "add_code_after_two_lines",
        3,
        ["test_setup_insertion.py"],
    ),
    "add_code_after_three_lines": (
        "ascendra_setup/insertion.cpp",
        "add_code_after_three_lines",
        3,
        ["test_setup_insertion.py"],
    ),
    "delete_blocks_from_html_file": (
        "ascendra_setup/block_deletion.cpp",
        "delete_blocks_from_html_file",
        2,
        ["test_setup_deletion.py"],
    ),
    "delete_blocks_from_js_file": (
        "ascendra_setup/block_deletion.cpp",
        "delete_blocks_from_js_file",
        2,
        ["test_setup_deletion.py"],
    ),
    "system_walk": (
        "ascendra_tools/engine/system_walk_function.cpp",
        "system_walk_function",
        25,
        ["test_system_walk.py"],
    ),
}

# Functions whose result is immortal (None, an interned "yes"/"no"): an extra
# reference to it changes nothing in 3.12, so no such mutant is planted.
IMMORTAL_RESULTS = {
    "Ascendra_Strategy",
    "Ascendra_Simulator",
    "send_email",
    "add_code_after_line",
    "add_code_after_two_lines",
    "add_code_after_three_lines",
    "delete_blocks_from_html_file",
    "delete_blocks_from_js_file",
}

# Leaks inside the bodies: (function, label, file, anchor line, planted line after it).
INNER = [
    (
        "Ascendra_Optimal_Base_Unit",
        "casino kept by the search",
        "ascendra/analysis/optimal_base_unit.cpp",
        "capi::Owned base_units = Host(module).rotavia(Name::get_base_units, casino, table, currency);",
        'if (planted("inner:obu-casino")) Py_INCREF(casino.get());',
    ),
    (
        "Ascendra_Optimal_Base_Unit",
        "a candidate kept",
        "ascendra/analysis/optimal_base_unit.cpp",
        "capi::check_signals();  // also a long walk",
        'if (planted("inner:obu-candidate")) Py_INCREF(candidate.get());',
    ),
    (
        "Ascendra_Optimal_Base_Unit",
        "the base-unit list kept",
        "ascendra/analysis/optimal_base_unit.cpp",
        "capi::Owned not_eligible = capi::floating(0.0);",
        'if (planted("inner:obu-list")) Py_INCREF(base_units.get());',
    ),
    (
        "Ascendra_Percentage",
        "the form's data kept",
        "ascendra/analysis/percentage.cpp",
        "module.set_global(Name::stop, stop);",
        'if (planted("inner:percentage-data")) Py_INCREF(data.get());',
    ),
    (
        "system_walk",
        "a column of the table kept",
        "ascendra_tools/engine/system_walk_function.cpp",
        "Owned items = capi::check(PySequence_Tuple(sequence.get()));",
        'if (planted("inner:system-walk-column")) Py_INCREF(items.get());',
    ),
    (
        "Ascendra_Simulator",
        "the plan's amounts kept",
        "ascendra/analysis/simulator.cpp",
        "const analysis::SessionPlan plan(amounts);",
        'if (planted("inner:simulator-goal")) Py_INCREF(amounts.goal.get());',
    ),
]

# The namespace of each source folder's functions.
NAMESPACES = (("ascendra_setup/", "ascendra_setup"), ("ascendra_tools/engine/", "ascendra_engine"), ("", "ascendra"))

PLANTED = """
#include <cstdio>
#include <cstdlib>
#include <cstring>
// An extra reference to an immortal object changes nothing: noted, so the
// mutant counts as equivalent rather than missed.
inline void note_if_immortal(PyObject* object) {
    const char* note = std::getenv("ASCENDRA_PLANT_NOTE");
    if (note != nullptr && Py_REFCNT(object) > (Py_ssize_t{1} << 30)) {
        if (std::FILE* file = std::fopen(note, "w")) std::fclose(file);
    }
}
inline bool planted(const char* name) {
    const char* chosen = std::getenv("ASCENDRA_PLANT");
    return chosen != nullptr && std::strcmp(chosen, name) == 0;
}
inline void plant_arguments(const char* function, PyObject* const* args, Py_ssize_t count) {
    const char* chosen = std::getenv("ASCENDRA_PLANT");
    const std::size_t length = std::strlen(function);
    if (chosen == nullptr || std::strncmp(chosen, function, length) != 0 || chosen[length] != ':') return;
    const char* what = chosen + length + 1;
    if (std::strcmp(what, "result") == 0) return;
    const long index = std::strtol(what, nullptr, 10);
    if (index < count) {
        note_if_immortal(args[index]);
        Py_INCREF(args[index]);
    }
}
inline void plant_result(const char* function, PyObject* result) {
    const char* chosen = std::getenv("ASCENDRA_PLANT");
    const std::size_t length = std::strlen(function);
    if (chosen == nullptr || std::strncmp(chosen, function, length) != 0 ||
        std::strcmp(chosen + length, ":result") != 0)
        return;
    Py_XINCREF(result);
}
"""


def wrapper(function, cpp_name, fastcall, namespace):
    if fastcall:
        return f"""
namespace {namespace} {{
PyObject* {cpp_name}(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {{
    const Py_ssize_t count = nargs + (kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0);
    plant_arguments("{function}", args, count);
    PyObject* result = {cpp_name}_unplanted(self, args, nargs, kwnames);
    plant_result("{function}", result);
    return result;
}}
}}
"""
    return f"""
namespace {namespace} {{
PyObject* {cpp_name}(PyObject* self, PyObject* argument) noexcept {{
    plant_arguments("{function}", &argument, 1);
    PyObject* result = {cpp_name}_unplanted(self, argument);
    plant_result("{function}", result);
    return result;
}}
}}
"""


def make_copy(folder):
    files = subprocess.run(["git", "ls-files"], cwd=ROOT, capture_output=True, text=True, check=True).stdout.split()
    for name in files:
        target = folder / name
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(ROOT / name, target)
    ref = folder / "capi/ref.hpp"
    ref.write_text(ref.read_text() + PLANTED)
    for function, (source, cpp_name, _, _) in FUNCTIONS.items():
        path = folder / source
        text = path.read_text()
        definition = re.compile(rf"^PyObject\* {cpp_name}\(", re.M)
        assert len(definition.findall(text)) == 1, (source, cpp_name)
        text = definition.sub(f"PyObject* {cpp_name}_unplanted(", text)
        namespace = next(name for prefix, name in NAMESPACES if source.startswith(prefix))
        text += wrapper(function, cpp_name, cpp_name not in {"read_data_from_file", "process_data"}, namespace)
        path.write_text(text)
    for _, label, source, anchor, line in INNER:
        path = folder / source
        text = path.read_text()
        assert text.count(anchor) == 1, (label, anchor)
        end = text.index("\n", text.index(anchor))  # after the anchor's whole line
        path.write_text(text[:end] + "\n" + line + text[end:])


def build(folder):
    out = folder / "build"
    subprocess.run(
        [
            "cmake",
            "-S",
            str(folder),
            "-B",
            str(out),
            "-G",
            "Ninja",
            "-DCMAKE_BUILD_TYPE=Release",
            f"-DPython_EXECUTABLE={sys.executable}",
        ],
        check=True,
        stdout=subprocess.DEVNULL,
    )
    subprocess.run(["cmake", "--build", str(out)], check=True, stdout=subprocess.DEVNULL)
    return out


def caught(out, plant, tests, show=False):
    note = out / "immortal-note"
    note.unlink(missing_ok=True)
    env = dict(
        os.environ,
        ASCENDRA_PLANT=plant,
        ASCENDRA_PLANT_NOTE=str(note),
        PYTHONPATH=os.pathsep.join(filter(None, [str(out), os.environ.get("PYTHONPATH")])),
    )
    paths = [str(ROOT / "tests" / name) for name in tests]
    result = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-x", "-p", "no:cacheprovider", "-k", "leak", *paths],
        cwd=ROOT,
        env=env,
        capture_output=True,
        text=True,
    )
    if result.returncode not in (0, 1):
        sys.exit(f"pytest failed to run for {plant}:\n{result.stdout}\n{result.stderr}")
    if show and result.returncode:
        print(result.stdout[-3000:])
    if result.returncode == 0 and note.exists():
        return "equivalent"
    # Caught only by a leak check's own failure, not by any other broken test.
    return result.returncode == 1 and any(text in result.stdout for text in LEAK_FAILURES)


# The failure messages of tests/leak_check.py.
LEAK_FAILURES = ("reference counts changed", "other references", "memory grew")


def processors():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def mutants(function, count):
    """(ASCENDRA_PLANT value, label) of every leak planted in `function`."""
    plants = [(f"{function}:{i}", f"argument {i}") for i in range(count)]
    if function not in IMMORTAL_RESULTS:
        plants.append((f"{function}:result", "result"))
    return plants + [(line.split('"')[1], label) for f, label, _, _, line in INNER if f == function]


def tally(function, plants, outcomes):
    """Prints the function's line; returns (caught, planted)."""
    missed, equivalent = [], []
    for (_, label), outcome in zip(plants, outcomes):
        if outcome == "equivalent":
            equivalent.append(label)
        elif not outcome:
            missed.append(label)
    planted = len(plants) - len(equivalent)
    line = f"{function}: {planted - len(missed)}/{planted} caught"
    if missed:
        line += f"; missed: {', '.join(missed)}"
    if equivalent:
        line += f"; not counted, immortal where the tests pass it: {', '.join(equivalent)}"
    print(line, flush=True)
    return planted - len(missed), planted


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--only", nargs="*", default=None)
    parser.add_argument("--jobs", type=int, default=processors(), help="mutants run at once (default: processors)")
    options = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="planted-leaks-") as name:
        folder = pathlib.Path(name)
        make_copy(folder)
        out = build(folder)
        import importlib.machinery  # the copy is the one imported

        assert (out / ("Ascendra" + importlib.machinery.EXTENSION_SUFFIXES[0])).exists()
        chosen = {f: entry for f, entry in FUNCTIONS.items() if not options.only or f in options.only}
        plants = {function: mutants(function, count) for function, (_, _, count, _) in chosen.items()}
        # Every pytest run is a process of its own: they run side by side,
        # and their answers are read in order.
        pool = concurrent.futures.ThreadPoolExecutor(max_workers=max(1, options.jobs))
        try:
            clean = {f: pool.submit(caught, out, "none:0", tests, True) for f, (_, _, _, tests) in chosen.items()}
            outcomes = {f: [pool.submit(caught, out, plant, chosen[f][3]) for plant, _ in plants[f]] for f in chosen}
            totals = []
            for function in chosen:
                if clean[function].result():
                    sys.exit(f"the leak tests of {function} fail without a planted leak")
                totals.append(tally(function, plants[function], [future.result() for future in outcomes[function]]))
        finally:
            pool.shutdown(cancel_futures=True)
        caught_count, planted_count = sum(c for c, _ in totals), sum(n for _, n in totals)
        print(f"total: {caught_count}/{planted_count} caught")
        if caught_count != planted_count:
            sys.exit(f"{planted_count - caught_count} planted leaks not caught by the leak tests")


if __name__ == "__main__":
    main()
