"""The installer module in a process of its own, as the tool runs it:

    python -m ascendra_tools.host._installer_child install FOLDER
    python -m ascendra_tools.host._installer_child uninstall FOLDER
    python -m ascendra_tools.host._installer_child markers

Importing `Ascendra_Setup` installs, once per process, into the folder that
`sys._MEIPASS` names. `install` imports it with FOLDER there; the other two
import it over an empty folder, where the installation finds no host files
and changes nothing, and then use its fragments and its block deletion.

`uninstall` never edits a host file where it lies: the file's new content is
made in a temporary file beside it (the blank lines marked, then the module's
block deletion run on that copy), which then replaces the file in one step.
A kill at any moment leaves each file wholly as it was or wholly
uninstalled, and the next run removes what a killed one left and completes
the job. Each file is done on its own: one that cannot be read or rewritten
is left as it was and named with the reason, and the other is still done."""

from __future__ import annotations

import contextlib
import io
import json
import os
import re
import stat
import sys
from types import ModuleType
from typing import NamedTuple

from ascendra_tools.host import scratch, user_file


class HostFile(NamedTuple):
    codes: tuple[str, ...]  # the module's fragments inserted into the file
    opening: str  # the tokens its block deletion counts
    closing: str
    delete: str  # the module's function that deletes blocks from it


FILES = {
    "index.html": HostFile(("code1", "code2"), "<div", "</div>", "delete_blocks_from_html_file"),
    "scripts.js": HostFile(("code3", "code4"), "{", "}", "delete_blocks_from_js_file"),
}

# A blank line that a fragment added between its blocks, marked so that the
# block deletion removes it as a block of one line.
BLANK = "\x00ascendra-uninstall-blank-line\x00"


def load_setup() -> ModuleType:
    """The installer module, imported over an empty folder (its own lines
    about the files it cannot find there are not shown)."""
    with scratch.folder("installer") as empty, contextlib.redirect_stdout(io.StringIO()):
        sys._MEIPASS = empty
        try:
            import Ascendra_Setup
        finally:
            del sys._MEIPASS
    return Ascendra_Setup


def installed_markers(setup: ModuleType) -> dict[str, list[str]]:
    """Whether a host file holds the installed strategy: the fragments' first
    block lines."""
    return {
        "index.html": [setup.code1.strip(), setup.code2.strip().splitlines()[0].strip()],
        "scripts.js": [setup.code3.strip(), setup.code4.strip().splitlines()[0].strip()],
    }


def block_starts(fragment: str, opening: str, closing: str) -> list[str]:
    """The first line of every block of a fragment, as the block deletion
    counts nesting: each is a line that only the fragment has."""
    starts, depth = [], 0
    for line in fragment.split("\n"):
        if depth <= 0 and line.strip():
            starts.append(line.strip())
            depth = 0
        depth += line.count(opening) - line.count(closing)
    return starts


def marked(setup: ModuleType, text: str, host_file: HostFile) -> tuple[str, list[str]]:
    """The text with the blank lines of each installed fragment marked, and
    the start markers of the blocks still in it. A fragment found twice, or not as installed,
    loses its blocks but keeps its blank lines."""
    markers = []
    for code in host_file.codes:
        fragment = getattr(setup, code)
        markers += block_starts(fragment, host_file.opening, host_file.closing)
        at = text.find(fragment)
        if at < 0 or text.find(fragment, at + 1) >= 0:
            continue
        parts = fragment.split("\n")  # parts[0] ends the line before; the last one begins the next
        depth = 0
        for i in range(1, len(parts) - 1):
            if depth <= 0:
                if not parts[i].strip():
                    parts[i] = BLANK  # a blank line between blocks: a block of its own
                    continue
                depth = 0
            depth += parts[i].count(host_file.opening) - parts[i].count(host_file.closing)
        if at > 0 and text[at - 1] == "\n" and not parts[0]:
            parts[0] = BLANK  # after a whole line, the fragment's first line break makes a blank line
        text = text[:at] + "\n".join(parts) + text[at + len(fragment) :]
    return text, [marker for marker in markers if marker in text]


class Uninstalled(NamedTuple):
    markers: dict[str, int]  # host file -> how many start markers it still held
    failures: dict[str, str]  # host file -> why it was left as it was


def uninstall(setup: ModuleType, folder: str) -> Uninstalled:
    """Removes the strategy from each host file in `folder`, one after the
    other: a file that fails is left as it was, and the next is still done."""
    done = Uninstalled({}, {})
    for name, host_file in FILES.items():
        try:
            held = uninstall_file(setup, os.path.join(folder, name), host_file)
            if held is not None:
                done.markers[name] = held
        except UnicodeDecodeError as error:
            done.failures[name] = f"not text the installer reads: {error}"
        except (OSError, ValueError) as error:  # NotReadable among them: not a regular file, too large
            done.failures[name] = str(error)
    return done


def uninstall_file(setup: ModuleType, path: str, host_file: HostFile) -> int | None:
    """How many start markers the file held (now removed), or None when it is not there."""
    target = os.path.realpath(path)  # a link stays a link: the file it names is the one replaced
    try:
        text = user_file.read_user_text(target, user_file.HOST_FILE_LIMIT, "a host file")
    except FileNotFoundError:
        return None
    folder, name = os.path.split(target)
    remove_stale_temporaries(folder, name)
    text, present = marked(setup, text, host_file)
    if not present:
        return 0
    # A replacement would succeed on a file the user made read-only: opening
    # it for appending fails where writing it in place would.
    open(target, "ab").close()
    original = os.stat(target)
    delete = getattr(setup, host_file.delete)
    work = None if original.st_nlink > 1 else _create_temporary(folder, name)
    if work is None:
        _rewrite_in_place(target, text, present + [BLANK], delete)
    else:
        work_path, work_file = work
        try:
            with work_file:
                work_file.write(text)
            delete(work_path, present + [BLANK])  # the module rewrites the copy: it reaches the disk there
            _keep_owner_and_mode(work_path, original)
            os.replace(work_path, target)
        except BaseException:
            with contextlib.suppress(OSError):
                os.remove(work_path)
            raise
    return len(present)


def _create_temporary(folder: str, name: str):
    """A new file beside the target, named as the module's own rewrite names
    its temporary files (so that either removes what the other left after a
    kill); None when the folder takes no new file."""
    for attempt in range(100):
        path = os.path.join(folder, f".{name}.{os.getpid()}.{attempt}.tmp")
        try:
            return path, open(path, "x")
        except FileExistsError:
            continue
        except PermissionError:
            return None
    raise FileExistsError(f"no free temporary name for {name} in {folder}")


def _keep_owner_and_mode(path: str, original: os.stat_result) -> None:
    if hasattr(os, "chown"):
        with contextlib.suppress(OSError):  # a user may not give a file away: ours stays
            os.chown(path, original.st_uid, original.st_gid)
    os.chmod(path, stat.S_IMODE(original.st_mode))  # after chown, which may clear the set-id bits


def _rewrite_in_place(target: str, text: str, markers: list[str], delete) -> None:
    """A file with other hard links (a replacement would cut it off from
    them), or in a folder that takes no new file: the new content is made in
    a private folder and written over the old, which is cut to length only
    once it is all written. This gives up what the replacement guarantees, as
    the module's own rewrite does in the same case."""
    with scratch.folder("installer") as private:
        copy = os.path.join(private, os.path.basename(target))
        with open(copy, "w") as file:
            file.write(text)
        delete(copy, markers)
        with open(copy, "rb") as file:
            content = file.read()
    with open(target, "r+b") as file:
        file.write(content)
        file.truncate()
        file.flush()
        os.fsync(file.fileno())


_NUMBER = r"(?:0|[1-9][0-9]*)"
_PID = r"([1-9][0-9]*)"


def remove_stale_temporaries(folder: str, name: str) -> None:
    """Removes the temporary files of `name` that a killed run left: ours
    (".NAME.PID.N.tmp") and the module's own of ours (".<ours>.PID.N.tmp"),
    regular files whose writer no longer runs. Tidying up is no reason to
    fail: what cannot be listed or removed stays."""
    ours = rf"\.{re.escape(name)}\.{_PID}\.{_NUMBER}\.tmp"
    pattern = re.compile(rf"{ours}|\.{ours}\.{_PID}\.{_NUMBER}\.tmp")
    try:
        entries = os.listdir(folder)
    except OSError:
        return
    for entry in entries:
        match = pattern.fullmatch(entry)
        if match is None:
            continue
        pid = int(match.group(1) or match.group(2))
        if pid == os.getpid() or not scratch.process_gone(pid):
            continue
        path = os.path.join(folder, entry)
        with contextlib.suppress(OSError):
            if stat.S_ISREG(os.lstat(path).st_mode):
                os.remove(path)


def main(argv: list[str]) -> int:
    command, *arguments = argv
    if command == "install":
        (folder,) = arguments
        sys._MEIPASS = folder
        import Ascendra_Setup  # noqa: F401  (the import is the installation)
    elif command == "uninstall":
        (folder,) = arguments
        print(json.dumps(uninstall(load_setup(), folder)._asdict()))
    elif command == "markers":
        print(json.dumps(installed_markers(load_setup())))
    else:
        print(f"unknown command {command!r}: install FOLDER, uninstall FOLDER or markers", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
