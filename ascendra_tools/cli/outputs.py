"""The files a command writes: every path checked before any work starts,
then each file written on its own, so that one that fails leaves the others
and the results that exist, with the reason kept beside them."""

from __future__ import annotations

import dataclasses
import importlib.util
import os
from collections.abc import Callable

from . import errors
from .errors import CommandFailed, UsageError
from .render import Section

TYPE_CHECKING = False  # pathlib for the annotations alone, as in cli/options.py
if TYPE_CHECKING:
    import pathlib

# The pictures' libraries, and the extra that brings them.
PICTURE_MODULES = ("matplotlib", "numpy")
PICTURE_EXTRA = "pip install 'ascendra[demo]'"


def _reason(error: OSError) -> str:
    return error.strerror or str(error)


def _probe(folder: pathlib.Path) -> None:
    """A temporary file made and removed in `folder`: the one test that sees
    every way a folder can refuse a file (its mode, an immutable flag, a
    read-only mount), for root too."""
    import tempfile  # here: a command that writes nothing does not pay for its import

    handle, name = tempfile.mkstemp(prefix=".ascendra-check-", dir=folder)
    os.close(handle)
    os.unlink(name)


def _nearest_folder(path: pathlib.Path) -> pathlib.Path:
    """The nearest folder that exists on the way to `path` (which may not
    exist yet: writing makes the folders missing below it); a usage error
    when a regular file stands in the way."""
    for ancestor in path.absolute().parents:
        if ancestor.exists():
            if not ancestor.is_dir():
                raise _Refused(f"{_shown(ancestor, path)} is a file, not a folder")
            return ancestor
    raise _Refused("no folder of it exists")  # not on any system with a root folder


class _Refused(Exception):
    pass


def _shown(ancestor: pathlib.Path, path: pathlib.Path) -> str:
    """The ancestor as the user wrote it, when it is part of what they wrote."""
    for written in path.parents:
        if written.absolute() == ancestor:
            return str(written)
    return str(ancestor)


def check_file(path: pathlib.Path, what: str) -> None:
    """A usage error, before any work, when the file `path` cannot be written."""
    try:
        if path.is_dir():
            raise _Refused("it is a folder")
        if path.exists():
            with open(path, "ab"):  # opened to append, so nothing in it changes
                pass
        else:
            _probe(_nearest_folder(path))
    except _Refused as refused:
        raise UsageError(f"cannot write the {what} {path}: {refused}") from None
    except OSError as error:
        raise UsageError(f"cannot write the {what} {path}: {_reason(error)}") from None


def check_folder(path: pathlib.Path, what: str) -> None:
    """A usage error, before any work, when files cannot be written into the
    folder `path` (made when missing, at the time of writing)."""
    try:
        if path.exists():
            if not path.is_dir():
                raise _Refused("it is a file, not a folder")
            _probe(path)
        else:
            _probe(_nearest_folder(path))
    except _Refused as refused:
        raise UsageError(f"cannot write into the {what} {path}: {refused}") from None
    except OSError as error:
        raise UsageError(f"cannot write into the {what} {path}: {_reason(error)}") from None


def check_pictures() -> None:
    """A usage error, before any work, when the pictures' libraries are missing."""
    missing = [name for name in PICTURE_MODULES if importlib.util.find_spec(name) is None]
    if missing:
        raise UsageError(
            f"pictures need {' and '.join(PICTURE_MODULES)}, which the tool's demo extra brings "
            f"({PICTURE_EXTRA}); missing: {', '.join(missing)}"
        )


def make_folder(path: pathlib.Path) -> None:
    path.mkdir(parents=True, exist_ok=True)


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
