"""Every edit of the installer's five functions replaces the file in one step:
a failure part-way leaves the original exactly as it was and no temporary
file behind; a completed edit keeps the file's permission bits and links."""

import os
import stat
import subprocess
import sys

import pytest

from conftest import subprocess_env

ORIGINAL = "<div id=\"old\">\n  <p>a</p>\n</div>\nkeep\n"

# Each function once, with arguments that make it rewrite the file.
EDITS = {
    "add_code_after_line": ("\nnew\n", "keep"),
    "add_code_after_two_lines": ("new\n", "<p>"),
    "add_code_after_three_lines": ("new\n", "<div"),
    "delete_blocks_from_html_file": (["id=\"old\""],),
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
def test_a_failure_before_the_replacement_leaves_the_original(Ascendra_Setup, folder, monkeypatch, capsys,
                                                              function, failing):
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


@pytest.mark.parametrize("function", INSERTIONS)
def test_a_fragment_the_encoding_cannot_write_leaves_the_original(Ascendra_Setup, tmp_path, capsys, function):
    # the long first line reaches the temporary file before the fragment fails
    original = ("x" * 100_000 + "\nanchor\n1\n2\n3\n").encode()
    path = tmp_path / "index.html"
    path.write_bytes(original)
    getattr(Ascendra_Setup, function)(str(path), "\ud800\n", "anchor")
    assert capsys.readouterr().out.startswith("An error occurred: ")
    assert path.read_bytes() == original
    assert [p.name for p in tmp_path.iterdir()] == ["index.html"]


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


def test_a_leftover_temporary_name_is_neither_used_nor_touched(Ascendra_Setup, folder):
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
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=subprocess_env(),
                            timeout=120)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[-3].startswith("An error occurred: [Errno 13] Permission denied: ")
    assert lines[-2:] == ["raised 13", "True ['index.html']"]
