"""Invariants of the C++ sources that a grep can keep: public API only, no
module-lifetime Python objects in C statics, reference counting only inside
the shared layer."""

import pathlib
import re
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
SOURCES = sorted(p for folder in ("capi", "ascendra", "ascendra_setup", "ascendra_tools/engine")
                 for p in (ROOT / folder).rglob("*") if p.suffix in {".cpp", ".hpp", ".def"})


def offending_lines(pattern, files):
    regex = re.compile(pattern)
    return [f"{path.relative_to(ROOT)}:{number}: {line.strip()}"
            for path in files
            for number, line in enumerate(path.read_text().splitlines(), 1)
            if regex.search(line) and not line.lstrip().startswith("//")]


def test_sources_were_found():
    assert len(SOURCES) > 10


def test_public_api_only():
    assert offending_lines(r"\b_Py[A-Za-z]|Py_BUILD_CORE|#include\s*<internal/", SOURCES) == []


def test_no_python_objects_in_static_storage():
    assert offending_lines(r"\bstatic\s+(const\s+)?PyObject\s*\*|^\s*PyObject\s*\*\s*g_", SOURCES) == []


def test_reference_counting_stays_in_the_shared_layer():
    outside = [p for p in SOURCES if p.parent.name != "capi"]
    assert offending_lines(r"\bPy_(X?DECREF|X?INCREF|CLEAR|XSETREF|SETREF)\b", outside) == []


@pytest.mark.skipif(sys.platform != "linux" or shutil.which("readelf") is None, reason="reads ELF headers")
def test_the_installer_links_against_nothing_but_the_runtime():
    import importlib.util
    library = importlib.util.find_spec("Ascendra_Setup").origin  # found, not imported: importing installs
    dynamic = subprocess.run(["readelf", "-d", library], capture_output=True, text=True, check=True).stdout
    needed = set(re.findall(r"\(NEEDED\).*\[(.+?)\]", dynamic))
    runtime = re.compile(r"^(libc|libm|libstdc\+\+|libgcc_s|libpython3\.12)\.so")
    assert needed and all(runtime.match(name) for name in needed), needed
