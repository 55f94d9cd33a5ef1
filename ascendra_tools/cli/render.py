"""What every command shares for its output: money and counts in words, the
progress line on a terminal, and the rendering of a result dataclass to text
or to JSON from the same fields."""

from __future__ import annotations

import contextlib
import dataclasses
import json
import pathlib
import sys
import time
from collections.abc import Iterable, Iterator
from fractions import Fraction
from typing import Any

# -- words ------------------------------------------------------------------------


def money(currency: str, value) -> str:
    """An amount one way everywhere: sign first, two places ($105.00, -$10.00)."""
    value = float(value)
    sign = "-" if value < 0 else ""
    return f"{sign}{currency}{abs(value):,.2f}"


def stake_money(currency: str, value) -> str:
    """A stake or chip: two places, more only when it has them ($0.125)."""
    text = f"{abs(float(value)):.2f}"
    if float(text) != abs(float(value)):
        text = repr(abs(float(value)))
    return f"{'-' if value < 0 else ''}{currency}{text}"


def wins_in_a_row(count: int) -> str:
    return f"{count} win{'' if count == 1 else 's'} in a row"


def fraction_text(value: Fraction) -> str:
    return f"{value.numerator}/{value.denominator}"


# -- progress ---------------------------------------------------------------------


class Progress:
    """One overwritten status line on stderr for work that takes a while.

    Shown only on a terminal (or when asked with --progress always), first
    after `delay` seconds, then at most every `every` seconds; `finish()`
    clears it. Callers may call `show` as often as they like.
    """

    def __init__(self, enabled: bool, *, delay: float = 1.0, every: float = 0.5) -> None:
        self.enabled = enabled
        self._delay = delay
        self._every = every
        self._started = time.monotonic()
        self._last = 0.0
        self._shown = False
        self._terminal = enabled and sys.stderr.isatty()

    def show(self, text: str, *, force: bool = False) -> None:
        if not self.enabled:
            return
        now = time.monotonic()
        if not force and (now - self._started < self._delay or now - self._last < self._every):
            return
        self._last = now
        if self._terminal:
            sys.stderr.write(f"\r\033[K{text}")
        else:
            sys.stderr.write(f"{text}\n")
        sys.stderr.flush()
        self._shown = True

    def finish(self) -> None:
        if self._shown and self._terminal:
            sys.stderr.write("\r\033[K")
            sys.stderr.flush()
        self._shown = False


def progress_for(args) -> Progress:
    mode = getattr(args, "progress", "auto")
    enabled = mode == "always" or (mode == "auto" and sys.stderr.isatty())
    return Progress(enabled)


# -- results ----------------------------------------------------------------------


def text_only(**metadata) -> dict:
    """Field metadata: shown in the text, left out of the JSON answer."""
    return {"json": False, **metadata}


def json_value(value: Any) -> Any:
    """A result's field as JSON: dataclasses by their fields, exact fractions
    as "n/d" texts, paths as absolute texts."""
    if dataclasses.is_dataclass(value) and not isinstance(value, type):
        return {
            field.name: json_value(getattr(value, field.name))
            for field in dataclasses.fields(value)
            if field.metadata.get("json", True)
        }
    if isinstance(value, Fraction):
        return fraction_text(value)
    if isinstance(value, pathlib.PurePath):
        return str(pathlib.Path(value).resolve())
    if isinstance(value, dict):
        return {str(key): json_value(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return [json_value(item) for item in value]
    return value


class Result:
    """A command's answer. Subclasses are dataclasses; `text_lines` reads the
    same fields that the JSON answer lists, so the two cannot drift apart."""

    #: the exit code the command ends with once this result is printed
    def exit_code(self) -> int:
        return 0

    def text_lines(self) -> Iterable[str]:
        raise NotImplementedError

    def to_json(self) -> dict:
        return json_value(self)


def emit(result: Result, args) -> int:
    if getattr(args, "json", False):
        print(json.dumps(result.to_json()))
    else:
        for line in result.text_lines():
            print(line)
    sys.stdout.flush()
    return result.exit_code()


@contextlib.contextmanager
def module_output(args) -> Iterator[None]:
    """The modules' own status lines: on standard output, except beside a
    JSON answer, which standard output keeps to itself."""
    if getattr(args, "json", False):
        with contextlib.redirect_stdout(sys.stderr):
            yield
    else:
        yield


def say(args, line: str) -> None:
    """A line printed as it happens in the text output (before the result)."""
    if not getattr(args, "json", False):
        print(line, flush=True)
