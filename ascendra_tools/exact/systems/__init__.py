"""The betting systems the tool prices, each a small state machine
(`machine.System`) defined once, and the registry of them by name with the
checks a command makes before any work."""

from __future__ import annotations

import re
from collections.abc import Sequence

from ascendra_tools.exact.systems.ascendra import Ascendra, AscendraQuit
from ascendra_tools.exact.systems.bold import Bold
from ascendra_tools.exact.systems.dalembert import DAlembert
from ascendra_tools.exact.systems.doubling import LossDoubling, WinDoubling
from ascendra_tools.exact.systems.fibonacci import Fibonacci
from ascendra_tools.exact.systems.flat import Flat
from ascendra_tools.exact.systems.labouchere import DEFAULT_LINE, Labouchere
from ascendra_tools.exact.systems.machine import System
from ascendra_tools.exact.systems.one_three_two_six import OneThreeTwoSix
from ascendra_tools.exact.systems.oscars_grind import OscarsGrind

__all__ = ["DEFAULT_LINE", "LINE_LIMIT", "NAMES", "RULES", "first_stake", "parse_line", "system"]

_CLASSES: dict[str, type[System]] = {
    cls.name: cls
    for cls in (
        Ascendra,
        AscendraQuit,
        Flat,
        LossDoubling,
        Bold,
        WinDoubling,
        DAlembert,
        Fibonacci,
        Labouchere,
        OscarsGrind,
        OneThreeTwoSix,
    )
}
NAMES = tuple(_CLASSES)  # in the order the tool shows them
RULES = {name: cls.rules for name, cls in _CLASSES.items()}  # one line each, for the help and the README
LINE_LIMIT = 20  # numbers a Labouchere line may hold

_WHOLE = re.compile(r"[0-9]+")


def system(name: str, *, stop: int | None = None, line: str | Sequence[int] | None = None) -> System:
    """The system called `name`; `stop` is Ascendra's stop count (needed by
    its two systems), `line` Labouchere's line (text "1,2,3" or numbers;
    1,2,3,4 when None). Each is ignored by the systems that have none.
    ValueError naming the choices, or saying what is wrong with `line`."""
    cls = _CLASSES.get(name)
    if cls is None:
        raise ValueError(f"unknown system {name!r}: choose from {', '.join(NAMES)}")
    if issubclass(cls, Ascendra):
        if stop is None:
            raise ValueError(f"{name} needs a stop count")
        return cls(stop)
    if cls is Labouchere:
        return cls(DEFAULT_LINE if line is None else parse_line(line))
    return cls()


def parse_line(line: str | Sequence[int]) -> tuple[int, ...]:
    """A Labouchere line from its text ("1,2,3") or its numbers: 1 to
    LINE_LIMIT positive whole numbers. ValueError with the reason."""
    items = line.split(",") if isinstance(line, str) else list(line)
    if not items or (isinstance(line, str) and not line.strip()):
        raise ValueError("the line is empty: give its numbers, as in 1,2,3")
    if len(items) > LINE_LIMIT:
        raise ValueError(f"a line of {len(items)} numbers: at most {LINE_LIMIT}")
    return tuple(_line_number(item) for item in items)


def _line_number(item: str | int) -> int:
    if isinstance(item, str):
        text = item.strip()
        if not text:
            raise ValueError("the line has an empty place: a number between every two commas")
        if _WHOLE.fullmatch(text):
            item = int(text)
        else:
            try:
                float(text)
            except ValueError:
                raise ValueError(f"{text!r} in the line is not a number") from None
            raise ValueError(f"{text} in the line is not a positive whole number")
    if isinstance(item, bool) or not isinstance(item, int) or item < 1:
        raise ValueError(f"{item!r} in the line is not a positive whole number")
    return item


def first_stake(system: System) -> int | None:
    """The system's first stake in base stakes, for a command to refuse one
    above the loss limit; None for bold play, whose stake comes from the
    balance (never above the loss limit)."""
    return None if system.bold else int(system.stake(system.first()))
