"""The user's files that the tool reads (the host's pages, the form-data
file, a recorded history) when they are not what they should be: a FIFO, a
link to /dev/zero, a folder, a loop of links, a file past its limit. Each is
refused before any work, in one line that names it and says why, and
nothing is touched. Every case runs in a child process with a time limit
(a FIFO once blocked the open for good) and, outside the sanitizer build, a
cap on its memory (/dev/zero was once read to the end of memory)."""

import os
import pathlib
import shutil
import subprocess
import sys
import textwrap

import pytest
from cli_run import cap_address_space, run
from conftest import subprocess_env

pytestmark = pytest.mark.skipif(sys.platform == "win32", reason="FIFOs, devices and links of POSIX")

SAMPLE_HOST = pathlib.Path(__file__).resolve().parents[1] / "ascendra_tools" / "sample_host"
CAPPED = None if os.environ.get("ASCENDRA_SANITIZED") else cap_address_space
MiB = 1 << 20
HOST_FILE_LIMIT, FORM_FILE_LIMIT = 16 * MiB, 1 * MiB  # as the README gives them


def make_fifo(path):
    os.mkfifo(path)


def make_zero(path):
    path.symlink_to("/dev/zero")


def make_folder(path):
    path.mkdir()


def make_loop(path):
    path.symlink_to(path.name)  # a link to itself


def make_huge(limit):
    def make(path):
        with open(path, "wb") as file:
            file.truncate(limit + 1)  # sparse: no disk, no time

    return make


KINDS = {
    "fifo": (make_fifo, "is a FIFO, not a regular file"),
    "zero": (make_zero, "is a character device, not a regular file"),
    "folder": (make_folder, "is a folder, not a regular file"),
    "loop": (make_loop, "cannot read {path}: Too many levels of symbolic links"),
}


def refused(done, path, reason):
    """Exit code 2, one line on stderr that names the file and says why."""
    reason = reason.format(path=path)
    assert done.returncode == 2, done.stderr
    assert done.stdout == "" and len(done.stderr.splitlines()) == 1, done.stderr
    assert str(path) in done.stderr and reason in done.stderr, done.stderr


def host_folder(tmp_path, installed: bool):
    folder = tmp_path / "host"
    folder.mkdir()
    for name in ("index.html", "scripts.js"):
        shutil.copy(SAMPLE_HOST / name, folder / name)
    if installed:
        assert run("install-ui", folder).returncode == 0
    return folder


@pytest.mark.parametrize("command", ["install-ui", "uninstall-ui"])
@pytest.mark.parametrize("kind", [*KINDS, "huge"])
def test_a_host_page_that_is_no_regular_file_is_refused_and_nothing_changes(tmp_path, command, kind):
    folder = host_folder(tmp_path, installed=command == "uninstall-ui")
    page, script = folder / "index.html", folder / "scripts.js"
    page.unlink()
    make, reason = KINDS.get(kind, (make_huge(HOST_FILE_LIMIT), "is larger than 16 MiB"))
    make(page)
    kept = script.read_bytes()
    done = run(command, folder, timeout=60, preexec_fn=CAPPED)
    refused(done, page, reason)
    assert script.read_bytes() == kept
    assert sorted(path.name for path in folder.iterdir()) == ["index.html", "scripts.js"]


@pytest.mark.parametrize("command", [["odds", "--seed", 1], ["play", "--seed", 1]])
@pytest.mark.parametrize("kind", [*KINDS, "huge"])
def test_a_form_file_that_is_no_regular_file_is_refused_before_any_work(tmp_path, command, kind):
    form = tmp_path / "user" / "Brellinor" / "form_data.txt"
    form.parent.mkdir(parents=True)
    make, reason = KINDS.get(kind, (make_huge(FORM_FILE_LIMIT), "is larger than 1 MiB"))
    make(form)
    done = run(*command, "--appdata", tmp_path / "user", "--out", tmp_path / "out", timeout=60, preexec_fn=CAPPED)
    refused(done, form, reason)
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("kind", ["zero", "folder", "loop"])
def test_a_history_that_is_neither_a_file_nor_a_pipe_is_refused(tmp_path, kind):
    history = tmp_path / "spins.txt"
    make, reason = KINDS[kind]
    make(history)
    done = run("replay", history, timeout=60, preexec_fn=CAPPED)
    refused(done, history, reason.replace("a regular file", "a regular file or a pipe"))


# Opens a FIFO as if a regular file had stood there when it was looked at:
# the stat is told to say so, once.
SWAPPED = textwrap.dedent(
    """
    import os, stat, sys
    from ascendra_tools.host import user_file
    real, path = os.stat, sys.argv[1]
    def regular_once(name, *args, **kwargs):
        os.stat = real
        found = real(name, *args, **kwargs)
        return os.stat_result((stat.S_IFREG | 0o644, *found[1:]))
    os.stat = regular_once
    try:
        user_file.read_user_file(path, 100, "a test")
    except user_file.NotReadable as error:
        print(error)
    """
)


def test_a_fifo_swapped_in_after_the_look_neither_blocks_the_open_nor_is_read(tmp_path):
    fifo = tmp_path / "page"
    os.mkfifo(fifo)
    done = subprocess.run(
        [sys.executable, "-c", SWAPPED, str(fifo)], capture_output=True, text=True, timeout=60, env=subprocess_env()
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout == f"{fifo} is a FIFO, not a regular file\n"
