"""The installer module run in a child process, and what it changed.

Importing `Ascendra_Setup` installs (once per process, into the folder that
`sys._MEIPASS` names), so every run of it gets its own interpreter: the
module `ascendra_tools.host._installer_child`."""

from __future__ import annotations

import dataclasses
import importlib.util
import os
import pathlib
import subprocess
import sys

from ascendra_tools.host import line_edits, user_file
from ascendra_tools.host.session import HostMissing

HOST_FILES = ("index.html", "scripts.js")


CHILD = "ascendra_tools.host._installer_child"
_TOOLS_ROOT = pathlib.Path(__file__).resolve().parents[2]  # the folder that holds ascendra_tools


def run_child(command: str, *argv: str) -> subprocess.CompletedProcess:
    """The installer child's `command` ("install", "uninstall" or "markers")."""
    spec = importlib.util.find_spec("Ascendra_Setup")  # found, not imported: importing installs
    if spec is None or spec.origin is None:
        raise HostMissing("cannot find the installer module Ascendra_Setup: build and install the project first")
    env = dict(os.environ)
    path = [str(pathlib.Path(spec.origin).parent), str(_TOOLS_ROOT), env.get("PYTHONPATH")]
    env["PYTHONPATH"] = os.pathsep.join(filter(None, path))
    # -P: nothing in the current folder can stand in for the modules.
    return subprocess.run([sys.executable, "-P", "-m", CHILD, command, *argv], capture_output=True, text=True, env=env)


def child_failure(child: subprocess.CompletedProcess) -> str:
    return (child.stderr.strip().splitlines() or ["no message"])[-1]


def text_or_none(path: pathlib.Path, limit: int = user_file.HOST_FILE_LIMIT) -> str | None:
    """A host file's text with its line ends as the installer reads them, or
    None when it is not there; NotReadable when it is no regular file or is
    larger than `limit`."""
    try:
        content = user_file.read_user_file(path, limit, "a host file")
    except FileNotFoundError:
        return None
    return line_edits.comparable(content.decode("utf-8", errors="replace"))


@dataclasses.dataclass
class FileChange:
    """What an install or uninstall did to one host file."""

    name: str
    present: bool
    changed: bool
    edits: list[str]  # "3 lines inserted after line 30", ...
    lines_before: int
    lines_after: int
    failure: str | None = None  # why the file was left as it was

    def line(self) -> str:
        if not self.present:
            return f"{self.name}: not there, not changed"
        if self.failure is not None:
            return f"{self.name}: not changed: {self.failure}"
        if not self.changed:
            return f"{self.name}: unchanged"
        return f"{self.name}: {'; '.join(self.edits)} (now {self.lines_after} lines, was {self.lines_before})"


def describe_change(name: str, before: str | None, after: str | None, failure: str | None = None) -> FileChange:
    """The change from `before` to `after`, both as text_or_none gives them."""
    if before is None:
        return FileChange(name, False, False, [], 0, 0)
    after = after or ""
    edits = [edit.words() for edit in line_edits.line_edits(before, after)]
    return FileChange(name, True, after != before, edits, before.count("\n"), after.count("\n"), failure)


def unified_diff(name: str, before: str, after: str) -> list[str]:
    edits = line_edits.line_edits(before, after)
    return line_edits.unified_diff(before, after, edits, f"{name} (before)", f"{name} (after)")
