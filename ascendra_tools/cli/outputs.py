"""The files a command writes: every path checked before any work starts
(one check for each kind of path: a file, a picture, a folder of files, and
no two of them one file), then each file written on its own, in one step,
so that one that fails leaves the others and the results that exist, with
the reason kept beside them, and a run stopped midway leaves every file as
it was or complete."""

from __future__ import annotations

import contextlib
import dataclasses
import importlib.util
import os
import stat
from collections.abc import Callable, Iterable, Iterator

from . import errors
from .errors import CommandFailed, UsageError
from .render import Section

TYPE_CHECKING = False  # pathlib for the annotations alone, as in cli/options.py
if TYPE_CHECKING:
    import pathlib

# The pictures' libraries, and the extra that brings them.
PICTURE_MODULES = ("matplotlib", "numpy")
PICTURE_EXTRA = "pip install 'ascendra[demo]'"
# Formats the picture library lists but draws only through a program of its own (a TeX installation).
NEEDS_A_PROGRAM = frozenset({"pgf"})


def _reason(error: OSError) -> str:
    return error.strerror or str(error)


class _Refused(Exception):
    pass


def _kind(mode: int) -> str:
    kinds = ((stat.S_ISFIFO, "a FIFO"), (stat.S_ISCHR, "a device"), (stat.S_ISBLK, "a device"))
    kinds += ((stat.S_ISSOCK, "a socket"), (stat.S_ISDIR, "a folder"), (stat.S_ISREG, "a file"))
    return next((name for test, name in kinds if test(mode)), "not a regular file")


def _stat(path) -> os.stat_result | None:
    """What `path` is (a link followed), None when nothing is there."""
    try:
        return os.stat(path)
    except (FileNotFoundError, NotADirectoryError):
        return None


def _shown(ancestor: pathlib.Path, path: pathlib.Path) -> str:
    """The ancestor as the user wrote it, when it is part of what they wrote."""
    for written in path.parents:
        if written.absolute() == ancestor.absolute():
            return str(written)
    return str(ancestor)


def _probe(folder: pathlib.Path, subject: str) -> None:
    """A temporary file made and removed in `folder`: the one test that sees
    every way a folder can refuse a file (its mode, an immutable flag, a
    read-only mount, a file system that makes no files), for root too."""
    import tempfile  # here: a command that writes nothing does not pay for its import

    try:
        handle, name = tempfile.mkstemp(prefix=".ascendra-check-", dir=folder)
    except FileNotFoundError:  # the folder is there: "no such file" would be the wrong reason
        raise _Refused(f"{subject} refuses new files") from None
    except OSError as error:
        raise _Refused(f"{subject} refuses new files ({_reason(error)})") from None
    os.close(handle)
    os.unlink(name)


def _check_home(folder: pathlib.Path, path: pathlib.Path) -> None:
    """The folder a new file or folder of `path` goes into exists and takes
    new files: no folder is made on the way."""
    for ancestor in (folder, *folder.parents):
        found = _stat(ancestor)
        if found is None:
            continue
        if not stat.S_ISDIR(found.st_mode):
            raise _Refused(f"{_shown(ancestor, path)} is {_kind(found.st_mode)}, not a folder")
        if ancestor != folder:
            raise _Refused(f"there is no folder {_shown(folder, path)}")
        return _probe(folder, f"its folder {_shown(folder, path)}")
    raise _Refused(f"there is no folder {_shown(folder, path)}")  # not on any system with a root folder


def _target(path: pathlib.Path) -> pathlib.Path:
    """The file that writing `path` replaces: a link's file, the link kept."""
    import pathlib

    return pathlib.Path(os.path.realpath(path))


def _check_writable_file(path: pathlib.Path) -> None:
    target = _target(path)
    found = _stat(target)
    if found is None:
        return _check_home(target.parent, path)
    if stat.S_ISDIR(found.st_mode):
        raise _Refused("it is a folder")
    if not stat.S_ISREG(found.st_mode):
        # Opening a FIFO to write waits for a reader; a device is no file to replace.
        raise _Refused(f"it is {_kind(found.st_mode)}, not a regular file")
    # The file may be written (its mode, an immutable flag); opened without waiting and without a change.
    os.close(os.open(target, os.O_WRONLY | os.O_APPEND | getattr(os, "O_NONBLOCK", 0)))
    _probe(target.parent, f"its folder {_shown(target.parent, path)}")  # the new file is made beside it


def check_file(path: pathlib.Path, what: str) -> None:
    """A usage error, before any work, when the file `path` cannot be written
    in one step: the path is a regular file that may be replaced, or nothing
    yet in a folder that exists and takes new files."""
    try:
        _check_writable_file(path)
    except _Refused as refused:
        raise UsageError(f"cannot write the {what} {path}: {refused}") from None
    except OSError as error:
        raise UsageError(f"cannot write the {what} {path}: {_reason(error)}") from None


def picture_suffixes() -> list[str]:
    """The file suffixes the picture library writes, without a dot."""
    from matplotlib.backend_bases import FigureCanvasBase

    return sorted(set(FigureCanvasBase.get_supported_filetypes()) - NEEDS_A_PROGRAM)


def picture_format(path: pathlib.Path) -> str:
    """The format a picture is drawn in: its suffix's, PNG without one."""
    return path.suffix.lower().removeprefix(".") or "png"


def check_picture(path: pathlib.Path, what: str = "picture") -> None:
    """A usage error, before any work, when the picture `path` cannot be
    drawn: its libraries, its suffix and the file itself."""
    check_pictures()
    suffixes = picture_suffixes()
    if picture_format(path) not in suffixes:
        raise UsageError(
            f"cannot draw the {what} {path}: the picture library writes no {path.suffix} file; "
            f"name one ending in {', '.join('.' + suffix for suffix in suffixes)}"
        )
    check_file(path, what)


def check_folder(path: pathlib.Path, what: str, files: Iterable[str] = ()) -> None:
    """A usage error, before any work, when the folder `path` cannot take the
    files named `files`: a folder, or nothing yet in a folder that exists (it
    is made when the first file is written, one level only)."""
    try:
        target = _target(path)
        found = _stat(target)
        if found is None:
            _check_home(target.parent, path)
        elif not stat.S_ISDIR(found.st_mode):
            raise _Refused(f"it is {_kind(found.st_mode)}, not a folder")
        else:
            _probe(target, "it")
            for name in files:
                try:
                    _check_writable_file(path / name)
                except _Refused as refused:
                    raise _Refused(f"{path / name}: {refused}") from None
    except _Refused as refused:
        raise UsageError(f"cannot write into the {what} {path}: {refused}") from None
    except OSError as error:
        raise UsageError(f"cannot write into the {what} {path}: {_reason(error)}") from None


def check_apart(named: Iterable[tuple[pathlib.Path | None, str]]) -> None:
    """A usage error when two of the files a command writes are one file
    (the same name, or a link to it): the second would overwrite the first."""
    seen: dict[str, tuple[pathlib.Path, str]] = {}
    for path, what in named:
        if path is None:
            continue
        key = os.path.normcase(_target(path))
        if key in seen:
            first, first_what = seen[key]
            raise UsageError(f"the {first_what} {first} and the {what} {path} are one file: name two files")
        seen[key] = (path, what)


def check_pictures() -> None:
    """A usage error, before any work, when the pictures' libraries are missing."""
    missing = [name for name in PICTURE_MODULES if importlib.util.find_spec(name) is None]
    if missing:
        raise UsageError(
            f"pictures need {' and '.join(PICTURE_MODULES)}, which the tool's demo extra brings "
            f"({PICTURE_EXTRA}); missing: {', '.join(missing)}"
        )


# -- writing ----------------------------------------------------------------------


class Replacement:
    """The temporary file that `replacing` moves over its file: `name` is
    where to write; `discard()` leaves the file as it was."""

    def __init__(self, name: str) -> None:
        self.name = name
        self.kept = True

    def discard(self) -> None:
        self.kept = False


def _mode_for(target: str) -> int:
    """The permission bits of the file replaced, or those any new file gets."""
    found = _stat(target)
    if found is not None:
        return stat.S_IMODE(found.st_mode) & 0o777
    mask = os.umask(0)  # read back at once: there is no other way to read it
    os.umask(mask)
    return 0o666 & ~mask


@contextlib.contextmanager
def replacing(path: pathlib.Path) -> Iterator[Replacement]:
    """The one way the tool writes a file: into a temporary file beside it,
    synced to disk and moved over `path` in one step once the block ends,
    with the permission bits of the file it replaces; removed when the block
    fails or is interrupted, so that `path` is always the old file or the
    new one, complete. A link keeps pointing at the file. The folder is made
    when missing, one level only (an output folder, its parent checked).
    An OSError is the caller's to keep (`Writes`)."""
    import tempfile

    target = _target(path)
    if not target.parent.is_dir():
        os.mkdir(target.parent)
    mode = _mode_for(target)
    name = None
    try:
        handle, name = tempfile.mkstemp(prefix=f".{target.name}.", dir=target.parent)
        os.close(handle)
        replacement = Replacement(name)
        yield replacement
        if replacement.kept:
            handle = os.open(name, os.O_RDWR)
            try:
                os.fsync(handle)
            finally:
                os.close(handle)
            os.chmod(name, mode)
            os.replace(name, target)
            name = None
    finally:
        if name is not None:
            with contextlib.suppress(FileNotFoundError):
                os.unlink(name)


def write_bytes(path: pathlib.Path, data: bytes) -> pathlib.Path:
    with replacing(path) as new, open(new.name, "wb") as stream:
        stream.write(data)
    return path


class Writes:
    """The files of one command, written one by one: each failure is kept,
    by the file's absolute path, instead of ending the command."""

    def __init__(self) -> None:
        self.not_written: dict[str, str] = {}

    def attempt[T](self, path: pathlib.Path, write: Callable[..., T], *args, **kwargs) -> T | None:
        """`write(*args, **kwargs)`, which writes `path`; None when it failed."""
        try:
            return write(*args, **kwargs)
        except OSError as error:
            self.not_written[str(path.absolute())] = _reason(error)
        except CommandFailed as error:
            self.not_written[str(path.absolute())] = str(error)
        return None

    def failed(self, path: pathlib.Path, error: OSError) -> None:
        """A file that someone else failed to write (a picture the host draws)."""
        self.not_written[str(path.absolute())] = _reason(error)

    def skip(self, path: pathlib.Path, reason: str) -> None:
        self.not_written[str(path.absolute())] = reason


def not_written_lines(not_written: dict[str, str]) -> list[str]:
    return [f"Not written: {path}: {reason}" for path, reason in not_written.items()]


@dataclasses.dataclass
class Files(Section):
    """The files a command wrote, and those it could not, with why."""

    picture: pathlib.Path | None = None
    csv: pathlib.Path | None = None
    files_not_written: dict[str, str] = dataclasses.field(default_factory=dict)  # path -> why it is missing

    def exit_code(self) -> int:
        return errors.FAILED if self.files_not_written else errors.OK

    def text_lines(self):
        if self.picture is not None:
            yield f"Picture: {self.picture.resolve()}"
        if self.csv is not None:
            yield f"CSV: {self.csv.resolve()}"
        yield from not_written_lines(self.files_not_written)
