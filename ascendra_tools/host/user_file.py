"""A file of the user's, opened only once its kind is known and read only up
to a limit: the host's pages, the form-data file, a recorded history.

A FIFO blocks the open and then the read, a device such as /dev/zero never
ends, and a folder or a loop of links cannot be read at all: each is refused
by name before a byte is read. The kind is checked by os.stat, then again
by os.fstat on what the open gave (the path may have changed in between),
and the open itself cannot block (O_NONBLOCK where the platform has it)."""

from __future__ import annotations

import io
import os
import stat

MiB = 1 << 20
HOST_FILE_LIMIT = 16 * MiB  # index.html or scripts.js: a host page is a few KB
FORM_FILE_LIMIT = 1 * MiB  # the host saves two fields of its form

_KINDS = (
    (stat.S_ISDIR, "a folder"),
    (stat.S_ISFIFO, "a FIFO"),
    (stat.S_ISCHR, "a character device"),
    (stat.S_ISBLK, "a block device"),
    (stat.S_ISSOCK, "a socket"),
)


class NotReadable(ValueError):
    """A file of the user's that is not a regular file (or pipe, where one is
    taken), is larger than its limit, or cannot be opened."""


def open_user_file(path, *, limit: int | None = None, what: str = "", pipes: bool = False) -> io.BufferedReader:
    """`path` opened for reading in binary: a regular file of at most `limit`
    bytes (`what` names the limit in the error), or, with `pipes`, also a
    pipe (read as a stream, whose writer it waits for). FileNotFoundError
    when nothing is there; NotReadable, naming the path and why, otherwise."""
    try:
        status = os.stat(path)
        _check(path, status, limit, what, pipes)
        pipe = pipes and stat.S_ISFIFO(status.st_mode)
        # A pipe is waited for, as any reader of one waits; nothing else may block the open.
        flags = os.O_RDONLY | _flag("O_BINARY") | _flag("O_NOCTTY") | (0 if pipe else _flag("O_NONBLOCK"))
        descriptor = os.open(path, flags)
    except FileNotFoundError:
        raise
    except OSError as error:
        raise NotReadable(f"cannot read {path}: {error.strerror or error}") from None
    try:
        _check(path, os.fstat(descriptor), limit, what, pipes)
        if not pipe and _flag("O_NONBLOCK"):
            os.set_blocking(descriptor, True)  # a pipe swapped in after the stat reads as a pipe
        return open(descriptor, "rb")
    except BaseException:
        os.close(descriptor)
        raise


def read_user_file(path, limit: int, what: str) -> bytes:
    """The whole of a regular file of at most `limit` bytes; the limit holds
    for a file that grows while it is read, too."""
    with open_user_file(path, limit=limit, what=what) as file:
        data = file.read(limit + 1)
    if len(data) > limit:
        raise NotReadable(_too_large(path, limit, what))
    return data


def read_user_text(path, limit: int, what: str) -> str:
    """The text of a regular file of at most `limit` bytes, as open(path).read()
    gives it (the platform's default encoding, universal newlines)."""
    return io.TextIOWrapper(io.BytesIO(read_user_file(path, limit, what)), encoding="locale").read()


def _check(path, status: os.stat_result, limit: int | None, what: str, pipes: bool) -> None:
    if stat.S_ISREG(status.st_mode):
        if limit is not None and status.st_size > limit:
            raise NotReadable(_too_large(path, limit, what))
        return
    if pipes and stat.S_ISFIFO(status.st_mode):
        return
    kind = next((name for test, name in _KINDS if test(status.st_mode)), "a file of another kind")
    expected = "a regular file or a pipe" if pipes else "a regular file"
    raise NotReadable(f"{path} is {kind}, not {expected}")


def _too_large(path, limit: int, what: str) -> str:
    return f"{path} is larger than {limit // MiB} MiB, the limit for {what}"


def _flag(name: str) -> int:
    return getattr(os, name, 0)
