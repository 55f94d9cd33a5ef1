"""The installer module run in a child process, and what it changed.

Importing `Ascendra_Setup` installs (once per process, into the folder that
`sys._MEIPASS` names), so every run of it gets its own interpreter: the
module `ascendra_tools.host._installer_child`."""

from __future__ import annotations

import dataclasses
import difflib
import importlib.util
import os
import pathlib
import subprocess
import sys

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


def text_or_none(path: pathlib.Path) -> str | None:
    try:
        return path.read_bytes().decode("utf-8", errors="replace").replace("\r\n", "\n")
    except FileNotFoundError:
        return None


def _lines(count: int) -> str:
    return f"{count} line{'' if count == 1 else 's'}"


@dataclasses.dataclass
class FileChange:
    """What an install or uninstall did to one host file."""

    name: str
    present: bool
    changed: bool
    edits: list[str]  # "3 lines inserted after line 30", ...
    lines_before: int
    lines_after: int

    def line(self) -> str:
        if not self.present:
            return f"{self.name}: not there, not changed"
        if not self.changed:
            return f"{self.name}: unchanged"
        return f"{self.name}: {'; '.join(self.edits)} (now {self.lines_after} lines, was {self.lines_before})"


def describe_change(name: str, before: str | None, after: str | None) -> FileChange:
    if before is None:
        return FileChange(name, False, False, [], 0, 0)
    old, new = before.splitlines(), (after or "").splitlines()
    edits = []
    for tag, i1, i2, j1, j2 in difflib.SequenceMatcher(None, old, new, autojunk=False).get_opcodes():
        if tag == "insert":
            edits.append(f"{_lines(j2 - j1)} inserted after line {i1}")
        elif tag == "delete":
            edits.append(f"{_lines(i2 - i1)} removed after line {i1}")
        elif tag == "replace":
            edits.append(f"{_lines(i2 - i1)} from line {i1 + 1} replaced by {_lines(j2 - j1)}")
    return FileChange(name, True, after != before, edits, len(old), len(new))


def unified_diff(name: str, before: str, after: str) -> list[str]:
    return list(
        difflib.unified_diff(before.splitlines(True), after.splitlines(True), f"{name} (before)", f"{name} (after)")
    )
