"""`ascendra uninstall-ui DIR`: removes what install-ui added, with the
installer module's own block deletion, each file replaced in one step (a kill
leaves it as it was or as it ends, and a second run completes the job)."""

from __future__ import annotations

import dataclasses
import json
import pathlib

from ascendra_tools.host import installer

from .. import errors
from ..errors import CommandFailed
from ..render import Section, text_only
from .install_ui import host_texts, texts_after

DESCRIPTION = (
    "Removes from index.html and scripts.js exactly the lines install-ui added, through the installer "
    "module's block deletion. A second run changes nothing."
)


def parents():
    return []


def add_arguments(parser) -> None:
    parser.add_argument("folder", type=pathlib.Path, metavar="DIR", help="folder holding index.html and scripts.js")
    parser.add_argument("--diff", action="store_true", help="show the changes line by line")
    parser.add_argument("--json", action="store_true", help="print one JSON object instead of text")


@dataclasses.dataclass
class UninstallResult(Section):
    """What taking the strategy out of the host's files changed."""

    folder: pathlib.Path
    files: list[installer.FileChange]
    diffs: list[str] = dataclasses.field(default_factory=list, metadata=text_only())

    def exit_code(self) -> int:
        return errors.FAILED if any(change.failure for change in self.files) else errors.OK

    def text_lines(self):
        for change in self.files:
            yield change.line()
        yield from (line.rstrip("\n") for line in self.diffs)
        if any(change.failure for change in self.files):
            yield "Not everything was removed: a file not changed above was left as it was."
        elif not any(change.changed for change in self.files):
            yield "Nothing to remove: the strategy is not installed here."


def run(args):
    folder = args.folder
    before = host_texts(folder)
    child = installer.run_child("uninstall", str(folder.resolve()))
    if child.returncode != 0:
        raise CommandFailed(f"the block deletion failed: {installer.child_failure(child)}")
    failures = json.loads(child.stdout.splitlines()[-1])["failures"]
    after = texts_after(folder)
    files, diffs = [], []
    for name in installer.HOST_FILES:
        files.append(installer.describe_change(name, before[name], after[name], failures.get(name)))
        if args.diff and before[name] is not None:
            diffs += installer.unified_diff(name, before[name], after[name] or "")
    yield UninstallResult(folder=folder, files=files, diffs=diffs)
