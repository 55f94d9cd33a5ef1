"""Every edit of the installer's five functions replaces the file in one step:
a failure part-way leaves the original exactly as it was and no temporary
file behind; a completed edit keeps the file's permission bits, owner and
links. Where no replacement can be made (a folder that takes no new file, a
file with other hard links) the file is written in place. Temporary files
that a killed writer left are removed, and nothing else."""

import os
import re
import stat
import subprocess
import sys
import types

import pytest
from conftest import subprocess_env
from leak_check import assert_no_leaks, fresh

ORIGINAL = '<div id="old">\n  <p>a</p>\n</div>\nkeep\n'

# Each function once, with arguments that make it rewrite the file.
EDITS = {
    "add_code_after_line": ("\nnew\n", "keep"),
    "add_code_after_two_lines": ("new\n", "<p>"),
    "add_code_after_three_lines": ("new\n", "<div"),
    "delete_blocks_from_html_file": (['id="old"'],),
    "delete_blocks_from_js_file": (["keep"],),
}
INSERTIONS = [name for name in EDITS if name.startswith("add_")]


@pytest.fixture
def folder(tmp_path):
    path = tmp_path / "ui"
    path.mkdir()
    (path / "index.html").write_bytes(ORIGINAL.encode())
    return path


def call(module, name, path, *arguments):
    return getattr(module, name)(str(path), *(arguments or EDITS[name]))


def fail_with(monkeypatch, name):
    def failing(*args):
        raise OSError(13, "simulated failure of " + name)

    monkeypatch.setattr(os, name, failing)


@pytest.mark.parametrize("function", EDITS)
@pytest.mark.parametrize("failing", ["fsync", "chmod", "replace"])
def test_a_failure_before_the_replacement_leaves_the_original(
    Ascendra_Setup, folder, monkeypatch, capsys, function, failing
):
    """`replace` failing is what Windows does while another process holds
    the file open."""
    fail_with(monkeypatch, failing)
    if function in INSERTIONS:
        call(Ascendra_Setup, function, folder / "index.html")
        assert capsys.readouterr().out == f"An error occurred: [Errno 13] simulated failure of {failing}\n"
    else:
        with pytest.raises(OSError, match=f"simulated failure of {failing}"):
            call(Ascendra_Setup, function, folder / "index.html")
    assert (folder / "index.html").read_bytes() == ORIGINAL.encode()
    assert [p.name for p in folder.iterdir()] == ["index.html"]


@pytest.mark.parametrize("linked", [False, True], ids=["replaced", "written in place"])
@pytest.mark.parametrize("function", INSERTIONS)
def test_a_fragment_the_encoding_cannot_write_leaves_the_original(Ascendra_Setup, tmp_path, capsys, function, linked):
    # the long first line reaches the temporary file before the fragment fails
    original = ("x" * 100_000 + "\nanchor\n1\n2\n3\n").encode()
    path = tmp_path / "index.html"
    path.write_bytes(original)
    names = ["index.html"]
    if linked:
        os.link(path, tmp_path / "other.html")
        names.append("other.html")
    getattr(Ascendra_Setup, function)(str(path), "\ud800\n", "anchor")
    assert capsys.readouterr().out.startswith("An error occurred: ")
    assert path.read_bytes() == original
    assert sorted(p.name for p in tmp_path.iterdir()) == names


def test_an_interruption_while_writing_also_removes_the_temporary_file(Ascendra_Setup, folder, monkeypatch):
    def interrupted(*args):
        raise KeyboardInterrupt

    monkeypatch.setattr(os, "fsync", interrupted)
    with pytest.raises(KeyboardInterrupt):
        call(Ascendra_Setup, "add_code_after_line", folder / "index.html")
    assert [p.name for p in folder.iterdir()] == ["index.html"]
    assert (folder / "index.html").read_bytes() == ORIGINAL.encode()


@pytest.mark.parametrize("function", EDITS)
@pytest.mark.parametrize("mode", [0o600, 0o640, 0o755])
def test_a_completed_edit_keeps_the_permission_bits(Ascendra_Setup, folder, function, mode):
    path = folder / "index.html"
    os.chmod(path, mode)
    call(Ascendra_Setup, function, path)
    assert path.read_bytes() != ORIGINAL.encode()
    if sys.platform != "win32":
        assert stat.S_IMODE(os.stat(path).st_mode) == mode
    assert [p.name for p in folder.iterdir()] == ["index.html"]


@pytest.mark.skipif(sys.platform == "win32", reason="symbolic links need privileges on Windows")
@pytest.mark.parametrize("function", ["add_code_after_line", "delete_blocks_from_js_file"])
def test_an_edit_through_a_link_edits_the_file_and_keeps_the_link(Ascendra_Setup, folder, tmp_path, function):
    link = tmp_path / "link.html"
    link.symlink_to(folder / "index.html")
    call(Ascendra_Setup, function, link)
    assert link.is_symlink()
    assert (folder / "index.html").read_bytes() != ORIGINAL.encode()
    assert [p.name for p in folder.iterdir()] == ["index.html"]


def test_a_leftover_of_this_process_is_neither_used_nor_touched(Ascendra_Setup, folder):
    leftover = folder / f".index.html.{os.getpid()}.0.tmp"
    leftover.write_text("left by an interrupted run")
    call(Ascendra_Setup, "add_code_after_line", folder / "index.html")
    assert (folder / "index.html").read_text() == ORIGINAL.replace("keep\n", "keep\nnew\n")
    assert leftover.read_text() == "left by an interrupted run"
    assert sorted(p.name for p in folder.iterdir()) == sorted(["index.html", leftover.name])


READ_ONLY_CHILD = """
import os, sys, tempfile
with tempfile.TemporaryDirectory() as folder:
    sys._MEIPASS = os.path.join(folder, "none")  # the import's own run finds no host files
    import Ascendra_Setup
    path = os.path.join(folder, "index.html")
    with open(path, "w") as file:
        file.write(ORIGINAL)
    os.chmod(path, 0o444)
    if os.geteuid() == 0:                   # root writes anything: act as an ordinary user
        os.chown(folder, 65534, 65534)
        os.chown(path, 65534, 65534)
        os.setgid(65534)
        os.setuid(65534)
    Ascendra_Setup.add_code_after_line(path, "\\nnew\\n", "keep")
    try:
        Ascendra_Setup.delete_blocks_from_html_file(path, ["old"])
    except PermissionError as error:
        print("raised", error.errno)
    with open(path) as file:
        print(file.read() == ORIGINAL, os.listdir(folder))
"""


@pytest.mark.skipif(sys.platform == "win32", reason="POSIX permission bits")
def test_a_read_only_file_is_refused_as_writing_it_in_place_would_be():
    """A replacement would go through where the folder is writable; the edit
    must still fail as opening the file for writing would."""
    code = f"ORIGINAL = {ORIGINAL!r}\n" + READ_ONLY_CHILD
    result = subprocess.run(
        [sys.executable, "-c", code], capture_output=True, text=True, env=subprocess_env(), timeout=120
    )
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[-3].startswith("An error occurred: [Errno 13] Permission denied: ")
    assert lines[-2:] == ["raised 13", "True ['index.html']"]


@pytest.mark.skipif(not hasattr(os, "geteuid") or os.geteuid() != 0, reason="giving a file away needs root")
@pytest.mark.parametrize("function", EDITS)
def test_a_completed_edit_keeps_the_owner_and_group(Ascendra_Setup, folder, function):
    path = folder / "index.html"
    os.chown(path, 65534, 65534)
    os.chmod(path, 0o6755)  # chown clears the set-id bits of an executable: they must come back
    call(Ascendra_Setup, function, path)
    status = os.stat(path)
    assert path.read_bytes() != ORIGINAL.encode()
    assert (status.st_uid, status.st_gid, stat.S_IMODE(status.st_mode)) == (65534, 65534, 0o6755)
    assert [p.name for p in folder.iterdir()] == ["index.html"]


@pytest.mark.parametrize("function", EDITS)
def test_an_edit_of_a_hard_linked_file_keeps_the_links(Ascendra_Setup, folder, function):
    path, other = folder / "index.html", folder / "other.html"
    os.link(path, other)
    inode = os.stat(path).st_ino
    call(Ascendra_Setup, function, path)
    assert path.read_bytes() != ORIGINAL.encode()
    assert other.read_bytes() == path.read_bytes()
    assert os.stat(path).st_ino == os.stat(other).st_ino == inode
    assert os.stat(path).st_nlink == 2
    assert sorted(p.name for p in folder.iterdir()) == ["index.html", "other.html"]


READ_ONLY_FOLDER_CHILD = """
import os, sys, tempfile
with tempfile.TemporaryDirectory() as folder:
    sys._MEIPASS = os.path.join(folder, "none")  # the import's own run finds no host files
    import Ascendra_Setup
    print("imported")
    path = os.path.join(folder, "index.html")
    with open(path, "w") as file:
        file.write(ORIGINAL)
    left = os.path.join(folder, f".index.html.{DEAD}.0.tmp")
    with open(left, "w") as file:
        file.write("left by a killed run")
    inode = os.stat(path).st_ino
    os.chmod(path, 0o644)
    os.chmod(folder, 0o555)
    if os.geteuid() == 0:                   # root writes anything: act as an ordinary user
        for name in (folder, path, left):
            os.chown(name, 65534, 65534)
        os.setgid(65534)
        os.setuid(65534)
    Ascendra_Setup.add_code_after_line(path, "\\ud800\\n", "keep")   # the encoding fails: nothing written
    with open(path) as file:
        print(file.read() == ORIGINAL)
    Ascendra_Setup.add_code_after_line(path, "\\nnew\\n", "keep")
    Ascendra_Setup.delete_blocks_from_html_file(path, ["old"])
    with open(path) as file:
        print(repr(file.read()))
    print(os.stat(path).st_ino == inode, sorted(os.listdir(folder)))
    os.chmod(folder, 0o755)
"""


def dead_pid():
    """The id of a process that has ended (and been waited for)."""
    return subprocess.run(
        [sys.executable, "-c", "import os; print(os.getpid())"], capture_output=True, text=True, check=True
    ).stdout.strip()


@pytest.mark.skipif(sys.platform == "win32", reason="POSIX permission bits")
def test_a_folder_that_takes_no_new_file_gets_the_file_written_in_place():
    dead = dead_pid()
    code = f"ORIGINAL = {ORIGINAL!r}\nDEAD = {dead}\n" + READ_ONLY_FOLDER_CHILD
    result = subprocess.run(
        [sys.executable, "-c", code], capture_output=True, text=True, env=subprocess_env(), timeout=120
    )
    assert result.returncode == 0, result.stderr
    lines = result.stdout.split("imported\n", 1)[1].splitlines()
    assert lines[0].startswith("An error occurred: ") and "surrogate" in lines[0]
    # the leftover cannot be removed there, which does not stop the edit
    assert lines[1:] == ["True", repr("keep\nnew\n"), f"True ['.index.html.{dead}.0.tmp', 'index.html']"]


@pytest.fixture
def running():
    """A process that runs for the whole test."""
    process = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(600)"])
    yield process
    process.kill()
    process.wait()


@pytest.mark.parametrize("function", ["add_code_after_line", "delete_blocks_from_js_file"])
def test_only_temporary_files_of_this_file_whose_writer_is_gone_are_removed(Ascendra_Setup, folder, running, function):
    dead = dead_pid()
    removed = [f".index.html.{dead}.0.tmp", f".index.html.{dead}.17.tmp"]
    kept = [
        f".index.html.{running.pid}.0.tmp",  # its writer still runs
        ".index.html.1.0.tmp",  # init: always running (and another user's to others)
        f".index.html.{os.getpid()}.3.tmp",  # this process's own
        f".scripts.js.{dead}.0.tmp",  # another file's, removed when that file is edited
        f".index.htm.{dead}.0.tmp",
        f"index.html.{dead}.0.tmp",
        f".index.html.{dead}.0.tmp.bak",
        f".index.html.0{dead}.0.tmp",
        f".index.html.{dead}.00.tmp",
        f".index.html.{dead}.01.tmp",
        f".index.html.{dead}.x.tmp",
        f".index.html.{dead}.tmp",
        f".index.html.{dead}.0.1.tmp",
        f".index.html.+{dead}.0.tmp",
        f".index.html.{dead}.-1.tmp",
        ".index.html.0.0.tmp",
        ".index.html..0.tmp",
        f".index.html.{dead}..tmp",
        f".index.html. {dead}.0.tmp",
        f".index.html.{dead}.\u0661.tmp",
    ]
    for name in removed + kept:
        (folder / name).write_text("left behind")
    os.mkdir(folder / f".index.html.{dead}.1.tmp")  # not a file
    os.symlink(folder / "index.html", folder / f".index.html.{dead}.2.tmp")  # not a file of ours
    kept += [f".index.html.{dead}.1.tmp", f".index.html.{dead}.2.tmp"]

    call(Ascendra_Setup, function, folder / "index.html")
    assert (folder / "index.html").read_bytes() != ORIGINAL.encode()
    assert sorted(p.name for p in folder.iterdir()) == sorted(kept + ["index.html"])


class FakeWinapi:
    """The Windows process calls, answering for the pids of the table below."""

    def __init__(self, processes):
        self.processes, self.open_handles = processes, set()

    def OpenProcess(self, access, inherit, pid):
        answer = self.processes[pid]
        if isinstance(answer, int):
            error = OSError(13, "refused")
            error.winerror = answer
            raise error
        self.open_handles.add(pid)
        return pid

    def WaitForSingleObject(self, handle, milliseconds):
        assert milliseconds == 0
        return {"ended": 0, "running": 258}[self.processes[handle]]

    def CloseHandle(self, handle):
        self.open_handles.remove(handle)


def test_on_windows_only_a_pid_known_to_be_gone_loses_its_file(Ascendra_Setup, folder, monkeypatch):
    """os.kill would end the process there: the handle of a process says
    whether it runs, and only an id naming no process counts as gone."""
    processes = {101: 87, 102: "ended", 103: "running", 104: 5, 105: 6}  # 5: access denied, 6: invalid handle
    winapi = FakeWinapi(processes)
    monkeypatch.setitem(sys.modules, "_winapi", winapi)

    def kill(pid, signal):
        raise AssertionError("os.kill ends a process on Windows")

    monkeypatch.setattr(Ascendra_Setup, "os", types.SimpleNamespace(**{**vars(os), "name": "nt", "kill": kill}))
    for pid in processes:
        (folder / f".index.html.{pid}.0.tmp").write_text("left behind")

    call(Ascendra_Setup, "add_code_after_line", folder / "index.html")
    assert sorted(p.name for p in folder.iterdir()) == [
        ".index.html.103.0.tmp",
        ".index.html.104.0.tmp",
        ".index.html.105.0.tmp",
        "index.html",
    ]
    assert winapi.open_handles == set()


def test_elsewhere_only_no_such_process_means_gone(Ascendra_Setup, folder, monkeypatch):
    """Signal 0 probes without touching the process; a refusal means it runs
    as another user, and any other doubt keeps the file too."""
    answers = {
        201: ProcessLookupError(3, "No such process"),
        202: None,
        203: PermissionError(1, "not permitted"),
        204: OSError(22, "Invalid argument"),
        205: OverflowError("signed integer is greater than maximum"),
    }
    probed = []

    def kill(pid, signal):
        probed.append((pid, signal))
        if answers[pid] is not None:
            raise answers[pid]

    monkeypatch.setattr(Ascendra_Setup, "os", types.SimpleNamespace(**{**vars(os), "name": "posix", "kill": kill}))
    for pid in answers:
        (folder / f".index.html.{pid}.0.tmp").write_text("left behind")

    call(Ascendra_Setup, "add_code_after_line", folder / "index.html")
    assert sorted(probed) == [(pid, 0) for pid in answers]
    assert sorted(p.name for p in folder.iterdir()) == sorted(
        [f".index.html.{pid}.0.tmp" for pid in answers if pid != 201] + ["index.html"]
    )


@pytest.mark.parametrize("linked", [False, True], ids=["replaced", "written in place"])
def test_rewrites_that_tidy_up_leak_nothing(Ascendra_Setup, folder, running, linked):
    path = str(folder / "index.html")
    if linked:
        os.link(path, folder / "other.html")
    dead = dead_pid()
    stale = folder / f".index.html.{dead}.0.tmp"
    (folder / f".index.html.{running.pid}.0.tmp").write_text("its writer still runs")
    (folder / f".index.html.{dead}.x.tmp").write_text("not of our naming")
    markers = [fresh("no such marker")]

    def one_rewrite():
        stale.write_text("left by a killed run")
        Ascendra_Setup.delete_blocks_from_html_file(path, markers)
        assert not stale.exists()

    assert_no_leaks(one_rewrite, path, markers, *markers, repeat=100)


NOT_REGULAR_CHILD = """
import os, sys, tempfile
with tempfile.TemporaryDirectory() as folder:
    sys._MEIPASS = os.path.join(folder, "none")  # the import's own run finds no host files
    import Ascendra_Setup
    print("imported")
    path = os.path.join(folder, "index.html")
    os.mkfifo(path)
    for name, arguments in EDITS.items():
        try:
            getattr(Ascendra_Setup, name)(path, *arguments)
        except OSError as error:
            print(type(error).__name__, error)
    print(os.listdir(folder))
"""


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="named pipes")
def test_a_file_that_is_not_regular_is_refused_by_every_function():
    """Reading a named pipe waits for a writer that never comes: each of the
    five refuses it, naming it, the insertions by their printed report and
    the deletions by the error they raise."""
    code = f"EDITS = {EDITS!r}\n" + NOT_REGULAR_CHILD
    result = subprocess.run(
        [sys.executable, "-c", code], capture_output=True, text=True, env=subprocess_env(), timeout=60
    )
    assert result.returncode == 0, result.stderr
    lines = result.stdout.split("imported\n", 1)[1].splitlines()
    path = lines[0].split("'")[1]
    assert path.endswith("index.html")
    refused = f"Not a regular file: '{path}'"
    assert lines == [f"An error occurred: {refused}"] * 3 + [f"OSError {refused}"] * 2 + ["['index.html']"]


# Under one page of the disk before the edit, over one page after it.
PAGE_LINES = "".join(f"<p>line {i:04d} of the page</p>\n" for i in range(110)) + "keep\n"
GROWING = ("\n" + "n" * 1400 + "\n", "keep")
KEPT = "(the file keeps its previous content)"


@pytest.fixture
def full_disk(tmp_path):
    """A folder on a 64 KiB file system of its own, holding the page (with a
    hard link when asked), then filled to the last byte."""
    if not hasattr(os, "geteuid") or os.geteuid() != 0:
        pytest.skip("mounting a small file system needs root")
    mount_point = tmp_path / "disk"
    mount_point.mkdir()
    mounted = subprocess.run(
        ["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(mount_point)], capture_output=True, text=True
    )
    if mounted.returncode != 0:
        pytest.skip(f"no small file system can be mounted here: {mounted.stderr.strip()}")

    def fill(linked):
        (mount_point / "index.html").write_text(PAGE_LINES)
        if linked:
            os.link(mount_point / "index.html", mount_point / "other.html")
        with open(mount_point / "filler", "wb", buffering=0) as filler:
            for size in (4096, 1):
                try:
                    while True:
                        filler.write(b"x" * size)
                except OSError as error:
                    assert error.errno == 28
        return mount_point

    yield fill
    subprocess.run(["umount", str(mount_point)], check=True)


def without_fallocate(monkeypatch, module):
    """The module's `os` as on a platform with no posix_fallocate (Windows)."""
    names = {k: v for k, v in vars(os).items() if k != "posix_fallocate"}
    monkeypatch.setattr(module, "os", types.SimpleNamespace(**names))


@pytest.mark.parametrize(
    "linked, reserve",
    [(True, True), (True, False), (False, True)],
    ids=["in place, space reserved", "in place, no reservation", "replaced"],
)
@pytest.mark.parametrize("function", INSERTIONS)
def test_a_full_disk_leaves_the_old_bytes_and_says_so(
    Ascendra_Setup, full_disk, monkeypatch, capsys, function, linked, reserve
):
    folder = full_disk(linked)
    path = folder / "index.html"
    if not reserve:
        without_fallocate(monkeypatch, Ascendra_Setup)
    getattr(Ascendra_Setup, function)(str(path), *GROWING)
    printed = capsys.readouterr().out
    assert printed.startswith("An error occurred: [Errno 28] No space left on device"), printed
    if linked:
        assert printed == f"An error occurred: [Errno 28] No space left on device {KEPT}: '{path}'\n"
    assert path.read_text() == PAGE_LINES
    names = ["filler", "index.html"] + (["other.html"] if linked else [])
    assert sorted(p.name for p in folder.iterdir()) == names

    # With room again the same edit goes through, links and all.
    (folder / "filler").unlink()
    getattr(Ascendra_Setup, function)(str(path), *GROWING)
    assert capsys.readouterr().out == ""
    assert len(path.read_text()) > 4096
    if linked:
        assert (folder / "other.html").read_bytes() == path.read_bytes()


class FailingWrites:
    """os.write that writes half of what it is given (a short write, as a
    nearly full disk makes) and fails the calls numbered in `failing`."""

    def __init__(self, error, failing):
        self.error, self.failing, self.calls = error, failing, 0

    def __call__(self, descriptor, data):
        self.calls += 1
        if self.calls in self.failing:
            raise type(self.error)(*self.error.args)  # a new one each time, as a real failure is
        return os.write(descriptor, bytes(data[: max(1, len(data) // 2)]))


NO_SPACE = OSError(28, "No space left on device")


@pytest.mark.parametrize(
    "error, failing, outcome",
    [
        (NO_SPACE, {2}, f"[Errno 28] No space left on device {KEPT}"),
        (OSError(5, "Input/output error"), {2}, f"[Errno 5] Input/output error {KEPT}"),
        (NO_SPACE, {1}, f"[Errno 28] No space left on device {KEPT}"),  # nothing written: nothing to put back
        (
            NO_SPACE,
            {2, 3},
            "[Errno 28] No space left on device (putting the previous content back failed too: "
            "the file may be damaged)",
        ),
        (KeyboardInterrupt(), {2}, KeyboardInterrupt),
    ],
    ids=["disk full", "other error", "first write", "restoring fails too", "interrupted"],
)
def test_a_write_in_place_failing_part_way_puts_the_old_bytes_back(
    Ascendra_Setup, folder, monkeypatch, capsys, error, failing, outcome
):
    """No root needed: the module's `os.write` fails after a part of the new
    content is on the disk, with no reservation to stop it sooner."""
    path = folder / "index.html"
    os.link(path, folder / "other.html")
    original = path.read_bytes()
    names = {k: v for k, v in vars(os).items() if k != "posix_fallocate"}
    monkeypatch.setattr(Ascendra_Setup, "os", types.SimpleNamespace(**names))
    for function in ("add_code_after_line", "delete_blocks_from_html_file"):
        names["write"] = writes = FailingWrites(error, failing)
        Ascendra_Setup.os.write = writes
        if outcome is KeyboardInterrupt:
            with pytest.raises(KeyboardInterrupt):
                call(Ascendra_Setup, function, path)
        elif function in INSERTIONS:
            call(Ascendra_Setup, function, path)
            assert capsys.readouterr().out == f"An error occurred: {outcome}: '{path}'\n"
        else:
            with pytest.raises(OSError, match=re.escape(outcome)):
                call(Ascendra_Setup, function, path)
        assert writes.calls >= max(failing)
        if 3 not in failing:
            assert path.read_bytes() == original
        assert sorted(p.name for p in folder.iterdir()) == ["index.html", "other.html"]


@pytest.mark.parametrize("failing", [{2}, {2, 3}], ids=["put back", "putting back fails"])
def test_failed_writes_in_place_leak_nothing(Ascendra_Setup, folder, monkeypatch, failing):
    path = str(folder / "index.html")
    os.link(path, folder / "other.html")
    names = {k: v for k, v in vars(os).items() if k != "posix_fallocate"}
    monkeypatch.setattr(Ascendra_Setup, "os", types.SimpleNamespace(**names))
    markers = [fresh('id="old"')]
    number, reason = fresh(1028), fresh("simulated write failure")  # a large errno: small ints are immortal
    writes = FailingWrites(OSError(number, reason), failing)
    Ascendra_Setup.os.write = writes

    def one_failure():
        writes.calls = 0
        with pytest.raises(OSError, match="simulated write failure"):
            Ascendra_Setup.delete_blocks_from_html_file(path, markers)
        (folder / "index.html").write_text(ORIGINAL)

    assert_no_leaks(one_failure, path, markers, *markers, number, reason, repeat=100)
