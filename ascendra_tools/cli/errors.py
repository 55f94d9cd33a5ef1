"""Exit codes and the errors that choose them."""

from __future__ import annotations

OK = 0
FAILED = 1  # failed at run time
USAGE = 2  # a bad argument, amount or form: one line on stderr
NOT_DELIVERED = 3  # the session was played, its report e-mail did not go out
INTERRUPTED = 130
BROKEN_PIPE = 141  # standard output's reader went away: 128 + SIGPIPE, as a shell shows a pipe's writer it ended
TERMINATED = 143  # SIGTERM, handled as Ctrl-C is


class UsageError(Exception):
    """A bad argument or amount: one line, exit code 2."""


class CommandFailed(Exception):
    """The command could not do its work: one line, exit code 1 (or `code`)."""

    def __init__(self, message: str, code: int = FAILED) -> None:
        super().__init__(message)
        self.code = code
