"""The one renderer: every command yields its answer as sections (result
dataclasses), and `render` prints each one as text the moment it exists, or
gathers their fields into one JSON object. Beside it, what every command
shares for its words: money, amounts and counts, and the progress line on a
terminal."""

from __future__ import annotations

import contextlib
import dataclasses
import decimal
import os
import sys
import time
from collections.abc import Iterable, Iterator
from fractions import Fraction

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


def agree(count, one: str, many: str | None = None) -> str:
    """The word that agrees with `count`: `one` for exactly 1, else `many`
    (`one` with an s): a noun ("session"), or a verb ("makes", "make")."""
    return one if count == 1 else many or one + "s"


def plural(count, word: str, many: str | None = None) -> str:
    """ "1 base unit", "2 base units", "1.5 hours": the count with its noun."""
    shown = f"{count:,}" if isinstance(count, int) else f"{count:,g}"
    return f"{shown} {agree(count, word, many)}"


def wins_in_a_row(count: int) -> str:
    return f"{plural(count, 'win')} in a row"


def percent(value: float, places: int = 4, *, sign: bool = True) -> str:
    """A share of played sessions, or an estimate, in percent to `places`
    places: all it is known to. One that is not 0 (or 100) but would round
    to it is written "< 0.0001%" ("> 99.9999%"), so that nothing possible
    reads as impossible or certain; `sign=False` for a table's cell ("<0.01")."""
    unit = 10.0**-places
    tail = "%" if sign else ""
    if 0 < value < unit / 2:
        return f"< {unit:.{places}f}{tail}" if sign else f"<{unit:.{places}f}"
    if 100 - unit / 2 <= value < 100:
        return _near_certain(places, sign)
    return f"{value:.{places}f}{tail}"


def _near_certain(places: int, sign: bool) -> str:
    # How far short of 100: below an estimate's places, and for an exact p known only to p's relative error.
    unit = 10.0**-places
    return f"> {100 - unit:.{places}f}%" if sign else f">{100 - unit:.{places}f}"


def figure(value: float, places: int = 4) -> str:
    """An exact figure (known to 1e-9 relative, or exactly): `places` places
    (two or more) with thousands separated; one below 0.01 in size, which
    they would show with few digits or none, in four significant digits
    (0.001234, 1.911e-29), so that it never reads as 0 nor loses the digits
    it is known to."""
    value += 0.0  # no "-0.0000"
    if value == 0 or abs(value) >= 0.01:
        return f"{value:,.{places}f}"
    return f"{value:#.4g}"


def exact_percent(value: float, places: int = 4, *, sign: bool = True, short: bool = False) -> str:
    """An exact probability (or ratio) in percent, as `figure` writes it:
    "1.911e-29%", never "< 0.0001%"; one just short of 100 reads "> 99.9999%",
    as no digit of how far short it is can be trusted. `short`: its
    complement is not known to be 0, so even a value that a double holds as
    100 is short of it (1 - 8e-23 is 1.0 as a double)."""
    unit = 10.0**-places
    if 100 - unit / 2 <= value < 100 or (short and value >= 100 - unit / 2):
        return _near_certain(places, sign)
    return figure(value, places) + ("%" if sign else "")


def possible(value: float | None, bounds: dict[str, float], name: str) -> bool:
    """An exact probability not known to be 0: a value above it, or only a
    bound (its `bounds` entry under the figure's name)."""
    return value != 0 if value is not None else bounds.get(name, 0) > 0


def points(value: float, places: int = 4) -> str:
    """The size of a difference of two percentages, in points ("< 0.0001"
    for one that is not 0 but would round to it): a difference cancels the
    digits its two figures share, so it is not shown past `places`."""
    size = abs(value)
    unit = 10.0**-places
    return f"< {unit:.{places}f}" if 0 < size < unit / 2 else f"{size:.{places}f}"


def count(value: float, places: int = 2) -> str:
    """An expected count (bets, sessions, hours), as `figure` writes it."""
    return figure(value, places)


def bound_places(value: float, places: int = 2) -> int:
    """Places enough for an interval's bound to show two significant digits
    when it is below one unit of `places` (0.0018%, not 0.00%)."""
    while 0 < abs(value) < 10.0 ** (1 - places) and places < 12:
        places += 1
    return places


def interval_text(low: float, high: float, places: int = 2, *, compact: bool = False) -> str:
    """A 95% interval in percent: each bound to `places` places, more for a
    small bound that is not 0 (and for one just short of 100); `compact` for
    a table's cell (47.89–49.85%)."""
    low_places = bound_places(low, places)
    high_places = max(places, bound_places(100 - high, places)) if high < 100 else places
    if compact:
        return f"{low:.{low_places}f}–{high:.{high_places}f}%"
    return f"{low:.{low_places}f}% to {high:.{high_places}f}%"


def placed_relation(value: float, low: float, high: float, places: int = 4) -> int:
    """The fewest places (at least `places`) at which `value`, `low` and
    `high`, each rounded, compare as the numbers themselves do: a figure
    outside an interval must not read as inside, nor the other way."""

    def agree(q: int) -> bool:
        v, lo, hi = (round(x, q) for x in (value, low, high))
        return (v < lo) == (value < low) and (v > hi) == (value > high)

    while not agree(places) and places < 15:
        places += 1
    return places


# What each outcome word of a live session means, said once wherever the words are shown.
OUTCOME_MEANINGS = {
    "Won": "the stop count of wins in a row was reached (not necessarily a profit)",
    "Lost": "the next stake would have passed the loss floor",
    "Table Limit": "the next stake was above the table's largest",
    "Tied": "the session ended at its initial balance",
}


def outcome_legend() -> str:
    return "  outcome words: " + "; ".join(f'"{word}": {meaning}' for word, meaning in OUTCOME_MEANINGS.items())


def money4(currency: str, value: float) -> str:
    """An expected amount, to four places (-$0.1351), as `figure` writes it
    ($1.234e-07 for one that four places would show as $0.0000)."""
    return f"{'-' if value < 0 else ''}{currency}{figure(abs(value), 4)}"


def bound_words(bound: float, digits: int = 3) -> str:
    """An exact figure's upper bound as text, rounded up."""
    # Here: only a command with exact figures shows a bound, and it has the engine loaded already.
    from ascendra_tools.exact import bound_text

    return bound_text(bound, digits)


def lower_words(bound: float, digits: int = 3) -> str:
    """An exact figure's lower bound as text, rounded down (unless the nearest
    text is off only in the double's last bits)."""
    text = f"{bound:.{digits}g}"
    if not bound > 0 or float(text) <= bound * (1 + 1e-12):
        return text
    down = decimal.Context(prec=digits, rounding=decimal.ROUND_FLOOR).plus(decimal.Decimal(bound))
    return f"{float(down):.{digits}g}"


def percent_bound_words(bound: float | None) -> str | None:
    """An upper bound on a probability in percent, rounded up; None when it
    says nothing (100% or more, or no bound at all)."""
    return None if bound is None or bound >= 100 else bound_words(bound)


def shown(value: float | None, bounds: dict[str, float], name: str, form=None, scale: float = 1) -> str:
    """An exact count as `count` prints it (or `form`: a function of the
    value, or a format spec), or the bound it lies below when the walk gives
    only that (its `bounds` entry under the figure's name)."""
    if value is not None:
        if form is None:
            return count(scale * value)
        return form(scale * value) if callable(form) else format(scale * value, form)
    bound = bounds.get(name)
    return "not known" if bound is None else f"below {bound_words(scale * bound)}"


def shown_percent(
    value: float | None, bounds: dict[str, float], name: str, scale: float = 1, places: int = 4, *, short: bool = False
) -> str:
    """An exact probability in percent as `exact_percent` writes it (`scale`
    100 for one given as a fraction; `short` when its complement is
    `possible`), or the bound it lies below."""
    if value is not None:
        return exact_percent(scale * value, places, short=short)
    bound = bounds.get(name)
    words = percent_bound_words(None if bound is None else scale * bound)
    return "not known" if words is None else f"below {words}%"


def shown_money(currency: str, value: float | None, bounds: dict[str, float], name: str, form=money4) -> str:
    """An exact amount as `form` prints it, or the bound on its size."""
    if value is not None:
        return form(currency, value)
    bound = bounds.get(name)
    return "not known" if bound is None else f"at most {currency}{bound_words(bound, 4)} in size"


def size_cell(value: float | None, bounds: dict[str, float], name: str, form, currency: str = "") -> str:
    """A table's cell for an exact amount: as `form` prints it, or "±x" (at
    most x in size, rounded up) when the walk gives only that; "?" without."""
    if value is not None:
        return form(value)
    bound = bounds.get(name)
    return "?" if bound is None else f"±{currency}{bound_words(bound)}"


def percent_between(value: float | None, bound: list[float] | None, scale: float = 100) -> str:
    """An exact probability (a fraction, `scale` 100 makes it percent), or the
    range [low, high] it lies in: rounded outwards, "below" when it may be 0."""
    if value is not None:
        return exact_percent(scale * value)
    if bound is None:
        return "not known"
    low, high = (scale * x for x in bound)
    if low <= 0:
        return shown_percent(None, {"p": high}, "p")
    return f"between {lower_words(low)}% and {bound_words(min(high, 100))}%"


def money_between(currency: str, value: float | None, bound: list[float] | None, form=money) -> str:
    """An amount as `form` prints it, or the range [low, high] it lies in,
    each end rounded outwards to the places `form` shows."""
    if value is not None:
        return form(currency, value)
    if bound is None:
        return "not known"
    places = 4 if form is money4 else 2
    low, high = (_outwards(x, places, up) for x, up in zip(bound, (False, True)))
    return f"between {form(currency, low)} and {form(currency, high)}"


def _outwards(value: float, places: int, up: bool) -> float:
    # Rounded away from the range's inside, unless the nearest is off only in the double's last bits.
    near = round(value, places)
    if (near >= value if up else near <= value) or abs(near - value) <= 1e-12 * abs(value):
        return near
    step = decimal.Decimal(1).scaleb(-places)
    return float(decimal.Decimal(value).quantize(step, decimal.ROUND_CEILING if up else decimal.ROUND_FLOOR))


def fraction_text(value: Fraction) -> str:
    return f"{value.numerator}/{value.denominator}"


def amounts_line(args, *, base_unit: bool = True) -> str:
    """The amounts of a run, as its first line gives them."""
    c = args.currency
    parts = [f"base unit {stake_money(c, args.base_unit)}"] if base_unit else []
    parts += [
        f"initial balance {money(c, args.initial_balance)}",
        f"goal {money(c, args.goal)}",
        f"loss limit {money(c, args.max_loss)}",
    ]
    return ", ".join(parts)


# -- progress ---------------------------------------------------------------------

# Seconds before the first progress line, and between two. Read when a line
# starts, so that a test can show every step of a short run.
PROGRESS_DELAY = 1.0
PROGRESS_EVERY = 0.5


class Progress:
    """One overwritten status line on stderr for work that takes a while.

    Shown only on a terminal (or when asked with --progress always), first
    after `delay` seconds, then at most every `every` seconds; `finish()`
    clears it. Callers may call `show` as often as they like.
    """

    def __init__(self, enabled: bool, *, delay: float | None = None, every: float | None = None) -> None:
        self.enabled = enabled
        self._delay = PROGRESS_DELAY if delay is None else delay
        self._every = PROGRESS_EVERY if every is None else every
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
    """The run's progress line: on stderr as --progress says, or the caller's
    own (`args.progress_line`, any object with `enabled`, `show` and `finish`:
    the app's, which reports to its page and stops a computation it no longer wants)."""
    line = getattr(args, "progress_line", None)
    if line is not None:
        return line
    mode = getattr(args, "progress", "auto")
    enabled = mode == "always" or (mode == "auto" and sys.stderr.isatty())
    return Progress(enabled)


# -- results ----------------------------------------------------------------------


def text_only(**metadata) -> dict:
    """Field metadata: shown in the text, left out of the JSON answer."""
    return {"json": False, **metadata}


def json_value(value: object) -> object:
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
    if isinstance(value, os.PathLike):
        return os.path.realpath(value)
    if isinstance(value, dict):
        return {str(key): json_value(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return [json_value(item) for item in value]
    return value


class Section:
    """A part of a command's answer. Subclasses are dataclasses: `text_lines`
    reads the same fields that go into the JSON answer (all but those marked
    `text_only`), so the two cannot drift apart. JSON fields hold numbers and
    words; the sentences a user reads are made in `text_lines`."""

    def exit_code(self) -> int:
        """The exit code the command ends with once this section is out."""
        return 0

    def text_lines(self) -> Iterable[str]:
        raise NotImplementedError

    def to_json(self) -> dict:
        return json_value(self)


@dataclasses.dataclass
class Note(Section):
    """A line of the text output only, such as what a run is about to do."""

    line: str = dataclasses.field(metadata=text_only())

    def text_lines(self):
        yield self.line


@dataclasses.dataclass
class Drawings(Section):
    """The pictures a command can draw from its figures, by name, each a
    chart function with its data (`charts`), to be called with a layout:
    for a page to show them. Nothing of the text or the JSON answer."""

    drawings: dict = dataclasses.field(default_factory=dict, metadata=text_only())

    def text_lines(self):
        return ()


def add_json(answer: dict, section: Section) -> None:
    """`section`'s fields into `answer`, the JSON object of the sections
    before it. A key that two sections share would keep only the later
    value, so it is refused: a fault of the command's, whatever its input."""
    fields = section.to_json()
    shared = answer.keys() & fields.keys()
    if shared:
        raise RuntimeError(f"{type(section).__name__} repeats the JSON keys {sorted(shared)} of an earlier section")
    answer.update(fields)


def render(sections: Iterable[Section], args) -> int:
    """Prints a command's sections as they come: each one's text at once
    (so a slow figure does not hold back the ones before it), or with --json
    their fields merged into one object at the end. Returns the exit code:
    the last section's that is not 0."""
    as_json = getattr(args, "json", False)
    answer: dict = {}
    status = 0
    for section in sections:
        if as_json:
            add_json(answer, section)
        else:
            for line in section.text_lines():
                print(line)
            sys.stdout.flush()
        status = section.exit_code() or status
    if as_json:
        import json  # only for --json, not at every command's start

        print(json.dumps(answer))
        sys.stdout.flush()
    return status


@contextlib.contextmanager
def module_output(args) -> Iterator[None]:
    """The modules' own status lines: on standard output, except beside a
    JSON answer, which standard output keeps to itself."""
    if getattr(args, "json", False):
        with contextlib.redirect_stdout(sys.stderr):
            yield
    else:
        yield


def module_quiet(args) -> bool:
    """Whether the modules' "Please wait while calculating ..." lines are
    held back: they are progress, so not shown with --progress never, nor
    beside a JSON answer unless progress is asked for (--progress always,
    where they go to stderr with the progress lines)."""
    mode = getattr(args, "progress", "auto")
    return mode == "never" or (getattr(args, "json", False) and mode != "always")


@contextlib.contextmanager
def module_progress(args) -> Iterator[None]:
    """Around a module call whose only line is its "Please wait ..." and
    that offers no `quiet` (the base-unit search): the line held back when
    `module_quiet`, else where `module_output` puts it."""
    if module_quiet(args):
        import io

        with contextlib.redirect_stdout(io.StringIO()):
            yield
    else:
        with module_output(args):
            yield
