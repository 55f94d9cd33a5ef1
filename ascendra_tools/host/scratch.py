"""The run's private folders in the system's temporary folder, and the sweep
of those that killed runs left.

A run removes its folder on the way out, Ctrl-C and SIGTERM included; a
SIGKILL or a power cut leaves it, with what the run put there (pictures, a
copy of the user's form-data file). So every folder is named after the
process that made it and marked inside as the tool's, and each new one first
removes the others whose process has ended: only a folder that is named and
marked as ours, by a process of this machine that no longer runs, is
touched. Tidying up is no reason to fail: what cannot be removed stays."""

from __future__ import annotations

import contextlib
import os
import re
import stat
import tempfile
from collections.abc import Iterator

MARK = ".ascendra-scratch"  # holds "PID HOST" of the process that made the folder
# As tempfile names a folder made with the prefix below: 8 characters of its own.
_NAME = re.compile(r"ascendra-[a-z]+-([1-9][0-9]*)-[a-z0-9_]{8}")


@contextlib.contextmanager
def folder(purpose: str) -> Iterator[str]:
    """A new private folder for the block (`purpose` in its name: lower-case
    letters), removed after it; the stale folders of ended runs are removed
    first."""
    sweep_stale()
    made = tempfile.mkdtemp(prefix=f"ascendra-{purpose}-{os.getpid()}-")
    try:
        with open(os.path.join(made, MARK), "x", encoding="utf-8") as mark:
            mark.write(_owner(os.getpid()))
        yield made
    finally:
        _remove(made)


def _remove(made: str) -> None:
    """The folder's content, then its mark, then the folder: a removal cut
    short leaves it marked, for the next run's sweep."""
    import shutil

    with contextlib.suppress(OSError):
        with os.scandir(made) as listed:
            entries = list(listed)
        for entry in entries:
            if entry.name != MARK:
                if entry.is_dir(follow_symlinks=False):
                    shutil.rmtree(entry.path)
                else:
                    os.remove(entry.path)
        with contextlib.suppress(FileNotFoundError):
            os.remove(os.path.join(made, MARK))
        os.rmdir(made)


def sweep_stale() -> None:
    root = tempfile.gettempdir()
    try:
        entries = os.listdir(root)
    except OSError:
        return
    for entry in entries:
        match = _NAME.fullmatch(entry)
        if match is None or int(match.group(1)) == os.getpid():
            continue
        path = os.path.join(root, entry)
        if _stale(path, int(match.group(1))):
            _remove(path)


def _stale(path: str, pid: int) -> bool:
    """Whether `path` is a folder of ours (not a link, this user's, marked by
    `pid` on this machine) whose process has ended."""
    try:
        status = os.lstat(path)
        if not stat.S_ISDIR(status.st_mode) or (hasattr(os, "getuid") and status.st_uid != os.getuid()):
            return False
        mark = os.path.join(path, MARK)
        if not stat.S_ISREG(os.lstat(mark).st_mode):
            return False
        with open(mark, encoding="utf-8") as file:
            if file.read(200) != _owner(pid):
                return False
    except (OSError, ValueError):
        return False
    return process_gone(pid)


def _owner(pid: int) -> str:
    # The host too: a temporary folder shared with another machine or container sees other processes.
    import socket

    return f"{pid} {socket.gethostname()}"


def process_gone(pid: int) -> bool:
    """Whether the process is known to have ended; any doubt counts as still
    running, so that no live run loses its files."""
    try:
        if os.name == "nt":
            return _windows_process_gone(pid)
        os.kill(pid, 0)  # signal 0 only asks
    except ProcessLookupError:
        return True
    except Exception:
        return False
    return False


def _windows_process_gone(pid: int) -> bool:
    # os.kill would end the process on Windows: a handle that can be waited
    # on says whether it runs, and only an id that names no process is "gone".
    import _winapi

    synchronize, query_limited = 0x00100000, 0x1000
    try:
        handle = _winapi.OpenProcess(synchronize | query_limited, False, pid)
    except OSError as error:
        return getattr(error, "winerror", None) == 87  # ERROR_INVALID_PARAMETER: no such process
    try:
        return _winapi.WaitForSingleObject(handle, 0) == 0  # WAIT_OBJECT_0: ended
    finally:
        _winapi.CloseHandle(handle)
