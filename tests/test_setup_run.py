"""The installation that importing Ascendra_Setup makes. Importing installs,
so every import runs in a child process, on a copy of the host's page and
script in a folder of the test's own."""

import importlib.util
import json
import os
import pathlib
import shutil
import stat
import subprocess
import sys
import textwrap

import pytest
from conftest import subprocess_env

HOST_UI = pathlib.Path(__file__).resolve().parent / "fixtures" / "host_ui"
SAMPLE_HOST = HOST_UI.parents[2] / "ascendra_tools" / "sample_host"  # the host's files before an install
PAGE = (SAMPLE_HOST / "index.html").read_text()
SCRIPT = (SAMPLE_HOST / "scripts.js").read_text()
INSTALLED_PAGE = (HOST_UI / "expected_index.html").read_text()
INSTALLED_SCRIPT = (HOST_UI / "expected_scripts.js").read_text()

MENU_ANCHOR = '<option value="Velkaris">Velkaris</option> '
MENU_ENTRY = " " * 44 + '<option value="Ascendra">Ascendra</option>\n'
TOGGLE_CALL = "toggleAscendraOptions();\n"
INPUT_ANCHOR = " " * 40 + (
    '<input type="number" id="dorvelMira_center_input" name="dorvelMira_center" '
    'placeholder="Your lucky number" min="1" max="36">'
)


def not_found(anchor):
    return f"Target line '{anchor}' not found in file. Code not added."


@pytest.fixture
def host(tmp_path):
    """A folder holding the installer's library and the host's two files."""
    folder = tmp_path / "host"
    folder.mkdir()
    library = pathlib.Path(importlib.util.find_spec("Ascendra_Setup").origin)  # found, not imported
    shutil.copy(library, folder / library.name)
    (folder / "index.html").write_text(PAGE)
    (folder / "scripts.js").write_text(SCRIPT)
    return folder


def run_import(module_folder, before="", after="", check=True):
    """Imports the installer found in `module_folder` in a new process; returns
    what the import printed (and the result, with check=False)."""
    code = (
        f"import sys\nsys.path.insert(0, {str(module_folder)!r})\n"
        + textwrap.dedent(before)
        + "import Ascendra_Setup\n"
        + textwrap.dedent(after)
    )
    result = subprocess.run(
        [sys.executable, "-c", code],
        capture_output=True,
        text=True,
        env=subprocess_env(),
        cwd=module_folder.parent,
        timeout=120,
    )
    if check:
        assert result.returncode == 0, result.stderr
        return result.stdout.splitlines()
    return result


def files_of(folder):
    return (folder / "index.html").read_text(), (folder / "scripts.js").read_text()


@pytest.mark.parametrize("bundled", [False, True], ids=["beside the module", "frozen bundle"])
def test_the_installation_and_a_later_run_in_a_new_process(host, tmp_path, bundled):
    target = host
    before = ""
    if bundled:
        target = tmp_path / "bundle"
        target.mkdir()
        for name in ("index.html", "scripts.js"):
            shutil.copy(host / name, target / name)
        before = f"sys._MEIPASS = {str(target)!r}\n"
    report = "print(json.dumps({k: v for k, v in vars(Ascendra_Setup).items() if isinstance(v, str)}))\n"

    printed = run_import(host, "import json\n" + before, report)
    attributes = json.loads(printed[-1])
    assert printed[:-1] == []
    assert files_of(target) == (INSTALLED_PAGE, INSTALLED_SCRIPT)
    if bundled:
        assert files_of(host) == (PAGE, SCRIPT)  # the files beside the module are not the host's here
    assert attributes["base_path"] == str(target)
    assert attributes["file_path_html"] == str(target / "index.html")
    assert attributes["file_path_js"] == str(target / "scripts.js")

    # A later import in a new process finds every edit made and adds nothing.
    stamps = [(target / name).stat().st_mtime_ns for name in ("index.html", "scripts.js")]
    assert run_import(host, before) == []
    assert files_of(target) == (INSTALLED_PAGE, INSTALLED_SCRIPT)
    assert [(target / name).stat().st_mtime_ns for name in ("index.html", "scripts.js")] == stamps


def test_the_attributes_in_the_order_bound(host):
    printed = run_import(
        host,
        after="""
        import os
        print([k for k in vars(Ascendra_Setup) if not k.startswith("__")])
        print(Ascendra_Setup.os is os, Ascendra_Setup.sys is sys)
        print(all(Ascendra_Setup.__dict__[f].__self__ is Ascendra_Setup
                  for f in ("add_code_after_line", "delete_blocks_from_js_file")))
    """,
    )
    assert printed == [
        str(
            [
                "os",
                "sys",
                "add_code_after_line",
                "add_code_after_two_lines",
                "add_code_after_three_lines",
                "delete_blocks_from_html_file",
                "delete_blocks_from_js_file",
                "code1",
                "code2",
                "code3",
                "code4",
                "base_path",
                "file_path_html",
                "file_path_js",
            ]
        ),
        "True True",
        "True",
    ]


@pytest.mark.parametrize(
    "page, script",
    [
        (INSTALLED_PAGE, SCRIPT),
        (PAGE, INSTALLED_SCRIPT),
        (INSTALLED_PAGE.replace(MENU_ENTRY, "", 1), SCRIPT),  # the panel without its menu entry
        (PAGE, INSTALLED_SCRIPT.replace(TOGGLE_CALL, "", 1)),  # the function without its call
    ],
    ids=["page installed", "script installed", "menu entry missing", "toggle call missing"],
)
def test_a_run_on_files_holding_some_edits_adds_only_the_missing_ones(host, page, script):
    (host / "index.html").write_text(page)
    (host / "scripts.js").write_text(script)
    assert run_import(host) == []
    assert files_of(host) == (INSTALLED_PAGE, INSTALLED_SCRIPT)


def test_a_replacement_that_fails_leaves_both_files_whole(host):
    """As on Windows while the host holds its files open."""
    printed = run_import(
        host,
        """
        import os
        def replace(source, target):
            raise PermissionError(13, "The process cannot access the file", target)
        os.replace = replace
    """,
    )
    assert printed == [
        f"An error occurred: [Errno 13] The process cannot access the file: '{host / name}'"
        for name in ("index.html", "index.html", "scripts.js", "scripts.js")
    ]
    assert files_of(host) == (PAGE, SCRIPT)
    assert sorted(p.name for p in host.iterdir() if not p.name.endswith(".so")) == ["index.html", "scripts.js"]


def test_a_missing_page_leaves_the_script_edits_to_go_on(host):
    (host / "index.html").unlink()
    missing = f"An error occurred: [Errno 2] No such file or directory: '{host / 'index.html'}'"
    assert run_import(host) == [missing, missing]
    assert not (host / "index.html").exists()
    assert (host / "scripts.js").read_text() == INSTALLED_SCRIPT


@pytest.mark.parametrize(
    "page, script, printed, expected_page, expected_script",
    [
        # the menu anchor needs its trailing blank; the panel still goes in
        (
            PAGE.replace(MENU_ANCHOR, MENU_ANCHOR.rstrip()),
            SCRIPT,
            [not_found(MENU_ANCHOR)],
            INSTALLED_PAGE.replace(MENU_ANCHOR, MENU_ANCHOR.rstrip()).replace(MENU_ENTRY, "", 1),
            INSTALLED_SCRIPT,
        ),
        (
            "<html>\n</html>\n",
            SCRIPT,
            [not_found(MENU_ANCHOR), not_found(INPUT_ANCHOR)],
            "<html>\n</html>\n",
            INSTALLED_SCRIPT,
        ),
        (
            PAGE,
            SCRIPT.replace('dorvelinInput.value = "";', "dorvelinInput.value = '';"),
            [not_found('dorvelinInput.value = "";')],
            INSTALLED_PAGE,
            SCRIPT.replace('dorvelinInput.value = "";', "dorvelinInput.value = '';").replace(
                "toggleKovraneOptions();\n", "toggleKovraneOptions();\n" + TOGGLE_CALL
            ),
        ),
    ],
    ids=["menu anchor without its blank", "page without anchors", "script without the toggle anchor"],
)
def test_a_missing_anchor_stops_only_its_own_edit(host, page, script, printed, expected_page, expected_script):
    (host / "index.html").write_text(page)
    (host / "scripts.js").write_text(script)
    assert run_import(host) == printed
    assert files_of(host) == (expected_page, expected_script)


def test_a_second_import_in_the_same_process_edits_nothing(host):
    printed = run_import(
        host,
        after=f"""
        import importlib, pathlib
        first = Ascendra_Setup
        for name, text in [("index.html", {PAGE!r}), ("scripts.js", {SCRIPT!r})]:
            pathlib.Path(first.base_path, name).write_text(text)
        del sys.modules["Ascendra_Setup"]
        import Ascendra_Setup
        print(Ascendra_Setup is first, importlib.reload(Ascendra_Setup) is first)
    """,
    )
    assert printed == ["True True"]
    assert files_of(host) == (PAGE, SCRIPT)


def test_a_second_module_object_is_refused(host):
    result = run_import(
        host,
        """
        import importlib.util
        spec = importlib.util.find_spec("Ascendra_Setup")
        one, two = importlib.util.module_from_spec(spec), importlib.util.module_from_spec(spec)
        spec.loader.exec_module(one)
        try:
            spec.loader.exec_module(two)
        except RuntimeError as error:
            print(error)
    """,
        """
        print(Ascendra_Setup is one)
    """,
    )
    assert result == ["Module 'Ascendra_Setup' has already been imported. Re-initialisation is not supported.", "True"]
    assert files_of(host) == (INSTALLED_PAGE, INSTALLED_SCRIPT)


@pytest.mark.parametrize(
    "before, error",
    [
        ("sys._MEIPASS = 5\n", "TypeError: expected str, bytes or os.PathLike object, not int"),
        # only a missing attribute means "not frozen"; any other failure to read it is an error
        (
            """
        import types
        class Bundle(types.ModuleType):
            @property
            def _MEIPASS(self):
                raise PermissionError("bundle folder unreadable")
        real_sys = sys
        sys.modules["sys"] = Bundle("sys")
     """,
            "PermissionError: bundle folder unreadable",
        ),
    ],
    ids=["not a path", "unreadable attribute"],
)
def test_an_error_in_finding_the_files_fails_the_import(host, before, error):
    result = run_import(host, before, check=False)
    assert result.returncode != 0 and error in result.stderr, result.stderr
    assert files_of(host) == (PAGE, SCRIPT)


def test_an_interruption_during_an_edit_fails_the_import_and_keeps_what_was_done(host):
    result = run_import(
        host,
        """
        import builtins
        real_open = builtins.open
        def open(file, *args, **kwargs):
            if str(file).endswith("scripts.js"):
                raise KeyboardInterrupt
            return real_open(file, *args, **kwargs)
        builtins.open = open
    """,
        """
        print("not reached")
    """,
        check=False,
    )
    assert result.returncode != 0 and "KeyboardInterrupt" in result.stderr
    assert "not reached" not in result.stdout
    assert files_of(host) == (INSTALLED_PAGE, SCRIPT)


KILLED_CHILD = """
import os, sys, time
sys.path.insert(0, {folder!r})
real_fsync, calls = os.fsync, []
def slowed(descriptor):
    calls.append(descriptor)
    if len(calls) == {at}:
        print("stopped", flush=True)
        time.sleep(600)
    real_fsync(descriptor)
os.fsync = slowed
import Ascendra_Setup
"""


@pytest.mark.skipif(sys.platform == "win32", reason="kills with a signal")
@pytest.mark.parametrize(
    "at, leftover",
    [(1, "index.html"), (2, "index.html"), (3, "scripts.js"), (4, "scripts.js")],
    ids=["menu entry", "options panel", "toggle call", "toggle function"],
)
def test_a_run_after_a_killed_one_removes_its_temporary_file_and_completes(host, at, leftover):
    """Killed while its temporary file is written: the next run removes what
    the dead one left and installs everything."""
    code = KILLED_CHILD.format(folder=str(host), at=at)
    child = subprocess.Popen(
        [sys.executable, "-c", code], stdout=subprocess.PIPE, text=True, env=subprocess_env(), cwd=host.parent
    )
    try:
        assert child.stdout.readline() == "stopped\n"
    finally:
        child.kill()
        child.wait(timeout=60)
        child.stdout.close()
    left = f".{leftover}.{child.pid}.0.tmp"
    assert left in [p.name for p in host.iterdir()]

    assert run_import(host) == []
    assert files_of(host) == (INSTALLED_PAGE, INSTALLED_SCRIPT)
    assert sorted(p.name for p in host.iterdir() if not p.name.endswith(".so")) == ["index.html", "scripts.js"]


IN_FLIGHT_CHILD = """
import builtins, gc, os, sys, threading
sys.path.insert(0, {folder!r})
OTHER = {other!r}
real_open = builtins.open
importing, in_call, release = threading.Event(), threading.Event(), threading.Event()

def open(file, *args, **kwargs):
    if file == OTHER and not in_call.is_set():
        in_call.set()                     # the second thread's call, held up in its read
        release.wait(60)
    elif str(file).endswith("index.html") and not importing.is_set():
        importing.set()                   # the import's first edit
        in_call.wait(60)
        raise {stop}
    return real_open(file, *args, **kwargs)

builtins.open = open
returned = []

def caller():
    importing.wait(60)
    half_imported = sys.modules["Ascendra_Setup"]
    returned.append(half_imported.add_code_after_line(OTHER, "\\nnew\\n", "keep"))

thread = threading.Thread(target=caller)
thread.start()
try:
    import Ascendra_Setup
except {stop}:
    print("import failed", "Ascendra_Setup" in sys.modules)
gc.collect()
release.set()
thread.join(60)
with real_open(OTHER) as file:
    print(returned, repr(file.read()))
"""


@pytest.mark.parametrize("stop", ["KeyboardInterrupt", "SystemExit"])
def test_a_call_in_flight_when_the_first_import_fails_runs_to_its_end(host, stop):
    """Another thread calls a function of the half-imported module and is held
    up in a callback while the import is interrupted (Ctrl-C, or a callback
    asking to exit): the failed import forgets the module, but the call still
    uses the module's data and must finish its edit."""
    other = host / "other.html"
    other.write_text("keep\n")
    code = IN_FLIGHT_CHILD.format(folder=str(host), other=str(other), stop=stop)
    result = subprocess.run(
        [sys.executable, "-c", code], capture_output=True, text=True, env=subprocess_env(), timeout=120
    )
    assert result.returncode == 0, result.stderr[-3000:]
    assert result.stdout.splitlines() == ["import failed False", "[None] 'keep\\nnew\\n'"]
    assert files_of(host) == (PAGE, SCRIPT)


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="named pipes")
@pytest.mark.parametrize("name", ["index.html", "scripts.js"])
def test_a_file_that_is_not_regular_is_refused_and_the_other_file_installed(host, name):
    """A named pipe would hold the import up until a writer came."""
    (host / name).unlink()
    os.mkfifo(host / name)
    refused = f"An error occurred: Not a regular file: '{host / name}'"
    assert run_import(host) == [refused, refused]
    other = "scripts.js" if name == "index.html" else "index.html"
    assert (host / other).read_text() == {"index.html": INSTALLED_PAGE, "scripts.js": INSTALLED_SCRIPT}[other]
    assert stat.S_ISFIFO(os.stat(host / name).st_mode)
