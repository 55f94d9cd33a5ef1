"""`ascendra install-ui DIR`: the installer module run on a host web folder,
and what it changed."""

from __future__ import annotations

import dataclasses
import json
import pathlib
import shutil

from ascendra_tools.host import installer
from ascendra_tools.host.user_file import HOST_FILE_LIMIT, NotReadable

from .. import errors
from ..errors import CommandFailed, UsageError
from ..render import Section, text_only

DESCRIPTION = (
    "Runs the installer module on a host web folder holding index.html and scripts.js, and says what it "
    "changed. Exit code 1 when not everything was installed: a host file is missing, or lacks the anchor "
    "lines the installer inserts after."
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
    """What putting the strategy into the host's files changed."""

    folder: pathlib.Path
    sample_written: bool
    installer_lines: list[str]
    files: list[installer.FileChange]
    installed: bool  # both host files hold the strategy now
    nothing_installed: bool  # nothing was added to any file
    not_installed: dict[str, str] = dataclasses.field(default_factory=dict)  # host file -> why it lacks the strategy
    diffs: list[str] = dataclasses.field(default_factory=list, metadata=text_only())

    def exit_code(self) -> int:
        return errors.OK if self.installed else errors.FAILED

    def text_lines(self):
        if self.sample_written:
            yield f"Sample host folder written: {self.folder.resolve()}"
        for line, times in _runs(self.installer_lines):
            yield f"installer: {line}" + (f" ({times} times)" if times > 1 else "")
        for change in self.files:
            yield change.line()
        yield from (line.rstrip("\n") for line in self.diffs)
        if not self.installed:
            head = "Nothing was installed" if self.nothing_installed else "Installed only in part"
            why = "; ".join(f"{name} {reason}" for name, reason in self.not_installed.items())
            yield f"{head}: {why} (see the installer's lines above)."


def _runs(lines: list[str]) -> list[tuple[str, int]]:
    """Lines with repeats in a row counted: the installer reports one failure per fragment it tried."""
    runs: list[tuple[str, int]] = []
    for line in lines:
        if runs and runs[-1][0] == line:
            runs[-1] = (line, runs[-1][1] + 1)
        else:
            runs.append((line, 1))
    return runs


def host_texts(folder: pathlib.Path) -> dict[str, str | None]:
    """The host files' texts before any work (None: not there); a usage
    error names a file that is no regular file or is too large."""
    if not folder.is_dir():
        raise UsageError(f"no such folder: {folder}")
    try:
        texts = {name: installer.text_or_none(folder / name) for name in installer.HOST_FILES}
    except NotReadable as error:
        raise UsageError(str(error)) from None
    if all(text is None for text in texts.values()):
        raise UsageError(f"{folder} holds neither index.html nor scripts.js")
    return texts


def texts_after(folder: pathlib.Path) -> dict[str, str | None]:
    """The host files' texts after the installer's work, which adds a few
    lines: read with room for them."""
    try:
        return {name: installer.text_or_none(folder / name, 2 * HOST_FILE_LIMIT) for name in installer.HOST_FILES}
    except NotReadable as error:
        raise CommandFailed(f"after the change, {error}") from None


def installed_markers() -> dict[str, list[str]]:
    child = installer.run_child("markers")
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
    before = host_texts(folder)
    # Its own process: the installer runs when it is imported, once per process.
    child = installer.run_child("install", str(folder.resolve()))
    if child.returncode != 0:
        raise CommandFailed(f"the installer failed: {installer.child_failure(child)}")
    after = texts_after(folder)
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
    not_installed = {
        name: "is not in the folder" if after[name] is None else "lacks the anchor lines the installer inserts after"
        for name in installer.HOST_FILES
        if not holds[name]
    }
    installed = not not_installed
    nothing = not installed and not any(change.changed for change in files)
    result = InstallResult(
        folder=folder,
        sample_written=sample_written,
        installer_lines=child.stdout.splitlines(),
        files=files,
        installed=installed,
        nothing_installed=nothing,
        not_installed=not_installed,
        diffs=diffs,
    )
    yield result
