"""The installer module run in a child process, and what it changed.

Importing `Ascendra_Setup` installs (once per process, into the folder that
`sys._MEIPASS` names), so every run of it gets its own interpreter."""

from __future__ import annotations

import dataclasses
import difflib
import importlib.util
import json
import os
import pathlib
import subprocess
import sys

from ascendra_tools.host.session import HostMissing

HOST_FILES = ("index.html", "scripts.js")


def run_child(script: str, *argv: str) -> subprocess.CompletedProcess:
    spec = importlib.util.find_spec("Ascendra_Setup")  # found, not imported: importing installs
    if spec is None or spec.origin is None:
        raise HostMissing("cannot find the installer module Ascendra_Setup: build and install the project first")
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(pathlib.Path(spec.origin).parent), env.get("PYTHONPATH")]))
    return subprocess.run([sys.executable, "-c", script, *argv], capture_output=True, text=True, env=env)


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


# The fragments of each host file, the tokens its block deletion counts, and
# the module's function that deletes blocks from it.
FILES_JSON = json.dumps(
    {
        "index.html": [["code1", "code2"], "<div", "</div>", "delete_blocks_from_html_file"],
        "scripts.js": [["code3", "code4"], "{", "}", "delete_blocks_from_js_file"],
    }
)

# Removes what the installation added, with the module's own block deletion.
# Every block of a fragment starts at a line that only the fragment has; the
# blank lines a fragment adds between its blocks are marked first, in the
# fragment's own occurrence, so that they go as one-line blocks too.
UNINSTALL = r"""
import contextlib, io, json, os, sys, tempfile
folder, files = sys.argv[1], json.loads(sys.argv[2])
with tempfile.TemporaryDirectory() as empty, contextlib.redirect_stdout(io.StringIO()):
    sys._MEIPASS = empty  # the import installs: into a folder without host files, where it changes nothing
    import Ascendra_Setup as setup
BLANK = "\x00ascendra-uninstall-blank-line\x00"

def block_starts(fragment, opening, closing):
    starts, depth = [], 0
    for line in fragment.split("\n"):
        if depth <= 0 and line.strip():
            starts.append(line.strip())
            depth = 0
        depth += line.count(opening) - line.count(closing)
    return starts

report = {}
for name, (codes, opening, closing, delete) in files.items():
    path = os.path.join(folder, name)
    if not os.path.isfile(path):
        continue
    with open(path) as file:
        text = file.read()
    markers = []
    for code in codes:
        fragment = getattr(setup, code)
        markers += block_starts(fragment, opening, closing)
        at = text.find(fragment)
        if at < 0 or text.find(fragment, at + 1) >= 0:
            continue  # not there as installed, or twice: its blocks go, its blank lines stay
        parts = fragment.split("\n")  # parts[0] ends the line before; the last one begins the next
        depth = 0
        for i in range(1, len(parts) - 1):
            if depth <= 0:
                if not parts[i].strip():
                    parts[i] = BLANK  # a blank line between blocks: a block of its own
                    continue
                depth = 0
            depth += parts[i].count(opening) - parts[i].count(closing)
        if at > 0 and text[at - 1] == "\n" and not parts[0]:
            parts[0] = BLANK  # after a whole line, the fragment's first line break makes a blank line
        marked = "\n".join(parts)
        text = text[:at] + marked + text[at + len(fragment):]
    present = [marker for marker in markers if marker in text]
    report[name] = len(present)
    if present:
        with open(path, "w") as file:
            file.write(text)
        getattr(setup, delete)(path, present + [BLANK])
print(json.dumps(report))
"""

INSTALL = "import sys; sys._MEIPASS = sys.argv[1]; import Ascendra_Setup"

# Whether a host file holds the installed strategy: the fragments' first
# block lines, read from the module.
INSTALLED_MARKERS = r"""
import contextlib, io, json, sys, tempfile
with tempfile.TemporaryDirectory() as empty, contextlib.redirect_stdout(io.StringIO()):
    sys._MEIPASS = empty
    import Ascendra_Setup as setup
print(json.dumps({"index.html": [setup.code1.strip(), setup.code2.strip().splitlines()[0].strip()],
                  "scripts.js": [setup.code3.strip(), setup.code4.strip().splitlines()[0].strip()]}))
"""
