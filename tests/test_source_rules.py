"""Invariants of the C++ sources that a grep can keep: public API only, no
module-lifetime Python objects in C statics, reference counting only inside
the shared layer."""

import ast
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
SOURCES = sorted(
    p
    for folder in ("capi", "ascendra", "ascendra_setup", "ascendra_tools/engine")
    for p in (ROOT / folder).rglob("*")
    if p.suffix in {".cpp", ".hpp", ".def"}
)


def offending_lines(pattern, files):
    regex = re.compile(pattern)
    return [
        f"{path.relative_to(ROOT)}:{number}: {line.strip()}"
        for path in files
        for number, line in enumerate(path.read_text().splitlines(), 1)
        if regex.search(line) and not line.lstrip().startswith("//")
    ]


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


# The modules also build with MSVC: files, paths, the environment and time go
# through Python's own open, os and time. Python.h pulls the POSIX headers in
# on Linux, so the calls are checked as well as the includes. Names that our
# own code also uses (open, close, sleep: members and helpers) count only
# global-qualified (::open) or with a descriptor or O_ flags.
POSIX_ONLY = re.compile(
    r"#\s*include\s*<(unistd|fcntl|dlfcn|dirent|pthread|signal|termios|poll|pwd|grp|syslog|spawn|sys/[\w/]+)\.h>"
    r"|(?<![\w.>])(?<!\w::)(fork|vfork|exec[lv]p?e?|getpid|getppid|getuid|geteuid|waitpid|mmap|munmap|usleep"
    r"|nanosleep|realpath|readlink|symlink|unlink|opendir|readdir|closedir|fstat|lstat|lseek|fsync|isatty|dlopen"
    r"|dlsym|dlclose|setenv|unsetenv|getenv|popen|pclose|fopen|pthread_\w+)\s*\("
    r"|(?<!\w)::(open|read|write|close|sleep|stat|access|kill|pipe|dup2?|mkdir|rmdir|chdir|getcwd|system)\s*\("
    r"|(?<![\w.>:])(read|write|close)\s*\(\s*\w*fd\b|(?<![\w.>:])open\s*\([^)]*\bO_[A-Z]"
)


def test_no_posix_only_headers_or_calls():
    assert offending_lines(POSIX_ONLY.pattern, SOURCES) == []


@pytest.mark.parametrize(
    "line, posix",
    [
        ("#include <unistd.h>", True),
        ("# include <sys/stat.h>", True),
        ("#include <pthread.h>", True),
        ("#include <dlfcn.h>", True),
        ("    int child = fork();", True),
        ("    const int fd = open(path, O_RDONLY);", True),
        ("auto n = read(fd, buffer, size);", True),
        ("    ::close(fd);", True),
        ('const char* home = getenv("HOME");', True),
        ("pthread_mutex_lock(&lock);", True),
        ("#include <cstdio>", False),
        ("capi::Owned file = capi::open(path);", False),
        ("stream.read(buffer);", False),
        ("file->close();", False),
        ("Owned opened = call_method(io, name(Name::open), path);", False),
        ("bool reopen(int x);", False),
        ("void close(const Host& host);", False),
        ("host.sleep(seconds);", False),
    ],
)
def test_the_posix_rule_sees_its_cases(line, posix):
    assert bool(POSIX_ONLY.search(line)) is posix


# The tool's Python uses the standard library's public names only: a private
# one (argparse's subparsers action and its table of parsers, say) changes
# between releases without notice. sys._MEIPASS is no name of the library's:
# the installer module reads it as a frozen host's folder, and the tool sets it.
NOT_THE_LIBRARYS = {"sys._MEIPASS"}
PYTHON_SOURCES = sorted(
    p for folder in ("ascendra_tools", "simulated_host", "scripts") for p in (ROOT / folder).rglob("*.py")
)


def private_library_names(source):
    """`module._name` and `from module import _name` for every standard-library
    module `source` imports (dunder names are public)."""
    tree = ast.parse(source)
    imported, found = set(), []

    def private(name):
        return name.startswith("_") and not name.startswith("__")

    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            imported |= {alias.asname or alias.name.split(".")[0] for alias in node.names}
        elif isinstance(node, ast.ImportFrom) and node.level == 0:
            if node.module.split(".")[0] in sys.stdlib_module_names:
                found += [f"{node.module}.{alias.name}" for alias in node.names if private(alias.name)]
    library = {name for name in imported if name in sys.stdlib_module_names}
    for node in ast.walk(tree):
        if isinstance(node, ast.Attribute) and isinstance(node.value, ast.Name) and node.value.id in library:
            if private(node.attr):
                found.append(f"{node.value.id}.{node.attr}")
    return [name for name in found if name not in NOT_THE_LIBRARYS]


def test_the_tools_python_uses_public_library_names_only():
    assert len(PYTHON_SOURCES) > 50
    found = {str(path.relative_to(ROOT)): private_library_names(path.read_text()) for path in PYTHON_SOURCES}
    assert {path: names for path, names in found.items() if names} == {}


@pytest.mark.parametrize(
    "source, names",
    [
        ("import argparse\nclass C(argparse._SubParsersAction): pass", ["argparse._SubParsersAction"]),
        ("from argparse import _SubParsersAction", ["argparse._SubParsersAction"]),
        ("import importlib.metadata\nimportlib._bootstrap", ["importlib._bootstrap"]),
        ("import sys\nsys._MEIPASS = folder", []),
        ("import argparse\nparser._name_parser_map", []),  # not a module's name: the layout's business
        ("import os\nos.__file__, os.path", []),
        ("from .render import _private", []),  # the tool's own modules are the layout test's
        ("import Ascendra\nAscendra._check_address", []),
    ],
)
def test_the_library_rule_sees_its_cases(source, names):
    assert private_library_names(source) == names
