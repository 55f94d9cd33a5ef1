"""`ascendra install-ui DIR`: the installer module run on a host web folder,
and what it changed."""

from __future__ import annotations

import dataclasses
import json
import pathlib
import shutil

from ascendra_tools.host import installer

from .. import errors
from ..errors import CommandFailed, UsageError
from ..render import Section, text_only

DESCRIPTION = (
    "Runs the installer module on a host web folder holding index.html and scripts.js, and says what it "
    "changed. Exit code 1 when the anchor lines the installer needs are missing and so nothing (or "
    "not everything) was installed."
)

SAMPLE = pathlib.Path(__file__).resolve().parent.parent.parent / "sample_host"


def parents():
    return []


def add_arguments(parser) -> None:
    parser.add_argument("folder", type=pathlib.Path, metavar="DIR", help="folder holding index.html and scripts.js")
    parser.add_argument("--diff", action="store_true", help="show the changes line by line")
    parser.add_argument(
        "--sample",
        action="store_true",
        help="first write a sample host folder (index.html and scripts.js) into DIR, which must not hold them yet",
    )
    parser.add_argument("--json", action="store_true", help="print one JSON object instead of text")


@dataclasses.dataclass
class InstallResult(Section):
    folder: pathlib.Path
    sample_written: bool
    installer_lines: list[str]
    files: list[installer.FileChange]
    installed: bool  # every file present holds the strategy now
    nothing_installed: bool  # a present file lacked its anchors and nothing was added
    diffs: list[str] = dataclasses.field(default_factory=list, metadata=text_only())

    def exit_code(self) -> int:
        return errors.OK if self.installed else errors.FAILED

    def text_lines(self):
        if self.sample_written:
            yield f"Sample host folder written: {self.folder.resolve()}"
        for line in self.installer_lines:
            yield f"installer: {line}"
        for change in self.files:
            yield change.line()
        yield from (line.rstrip("\n") for line in self.diffs)
        if self.nothing_installed:
            yield (
                "Nothing was installed: the host files lack the anchor lines the installer inserts after "
                "(see the installer's lines above)."
            )
        elif not self.installed:
            yield "Installed only in part: see the installer's lines above."


def check_folder(folder: pathlib.Path) -> None:
    if not folder.is_dir():
        raise UsageError(f"no such folder: {folder}")
    if not any((folder / name).is_file() for name in installer.HOST_FILES):
        raise UsageError(f"{folder} holds neither index.html nor scripts.js")


def installed_markers() -> dict[str, list[str]]:
    child = installer.run_child(installer.INSTALLED_MARKERS)
    if child.returncode != 0:
        raise CommandFailed(f"the installer module failed: {installer.child_failure(child)}")
    return json.loads(child.stdout)


def run(args):
    folder = args.folder
    sample_written = False
    if args.sample:
        if any((folder / name).exists() for name in installer.HOST_FILES):
            raise UsageError(f"{folder} already holds host files; --sample writes a fresh folder")
        try:
            folder.mkdir(parents=True, exist_ok=True)
            for name in installer.HOST_FILES:
                shutil.copyfile(SAMPLE / name, folder / name)
        except OSError as error:
            raise UsageError(f"cannot write the sample into {folder}: {error.strerror}") from None
        sample_written = True
    check_folder(folder)
    paths = {name: folder / name for name in installer.HOST_FILES}
    before = {name: installer.text_or_none(path) for name, path in paths.items()}
    # Its own process: the installer runs when it is imported, once per process.
    child = installer.run_child(installer.INSTALL, str(folder.resolve()))
    if child.returncode != 0:
        raise CommandFailed(f"the installer failed: {installer.child_failure(child)}")
    after = {name: installer.text_or_none(path) for name, path in paths.items()}
    markers = installed_markers()
    files, diffs = [], []
    for name in installer.HOST_FILES:
        files.append(installer.describe_change(name, before[name], after[name]))
        if args.diff and before[name] is not None:
            diffs += installer.unified_diff(name, before[name], after[name] or "")
    holds = {
        name: after[name] is not None and all(marker in after[name] for marker in markers[name])
        for name in installer.HOST_FILES
    }
    present = [name for name in installer.HOST_FILES if after[name] is not None]
    installed = all(holds[name] for name in present)
    nothing = not installed and not any(change.changed for change in files)
    result = InstallResult(
        folder=folder,
        sample_written=sample_written,
        installer_lines=child.stdout.splitlines(),
        files=files,
        installed=installed,
        nothing_installed=nothing,
        diffs=diffs,
    )
    yield result
