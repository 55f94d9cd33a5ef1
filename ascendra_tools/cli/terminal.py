"""Standard output and error that no command can lose its files to: a write
that fails (the pipe's reader gone, as with `| head -1`, or a full disk)
points the stream's descriptor at the null device and is remembered, and
the command goes on to its end, writing every file it was asked for. What
was lost then chooses the exit code."""

from __future__ import annotations

import contextlib
import os
import sys
from collections.abc import Iterator

from . import errors


def to_null_device(stream) -> None:
    """Points `stream`'s descriptor at the null device, if it has one."""
    with contextlib.suppress(OSError, ValueError):
        devnull = os.open(os.devnull, os.O_WRONLY)
        try:
            os.dup2(devnull, stream.fileno())
        finally:
            os.close(devnull)


class KeptStream:
    """A text stream (sys.stdout, sys.stderr) whose writes never raise
    OSError; `lost` is the first error that a write or flush met."""

    def __init__(self, stream) -> None:
        self._stream = stream
        self.lost: OSError | None = None

    def write(self, text: str) -> int:
        try:
            return self._stream.write(text)
        except OSError as error:
            self._lose(error)
            return len(text)

    def flush(self) -> None:
        try:
            self._stream.flush()
        except OSError as error:
            self._lose(error)

    def _lose(self, error: OSError) -> None:
        if self.lost is None:
            self.lost = error
        # Whatever the stream still buffers, and Python's own flush at exit, go to the null device.
        to_null_device(self._stream)

    def __getattr__(self, name: str):
        return getattr(self._stream, name)


class Kept:
    """Both streams of one run, and the exit code their losses make."""

    def __init__(self) -> None:
        self.stdout, self.stderr = KeptStream(sys.stdout), KeptStream(sys.stderr)

    def exit_code(self, status: int, prog: str) -> int:
        """The command's own code when it failed; else a closed pipe's code,
        or 1 with a line on stderr when standard output failed otherwise."""
        lost = self.stdout.lost
        if lost is None:
            return status
        if isinstance(lost, BrokenPipeError):
            return status or errors.BROKEN_PIPE
        print(f"{prog}: cannot write the output: {lost.strerror or lost}", file=sys.stderr)
        return status or errors.FAILED


@contextlib.contextmanager
def kept_streams() -> Iterator[Kept]:
    kept = Kept()
    saved = sys.stdout, sys.stderr
    sys.stdout, sys.stderr = kept.stdout, kept.stderr
    try:
        yield kept
    finally:
        sys.stdout, sys.stderr = saved
