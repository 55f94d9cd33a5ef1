"""`ascendra replay FILE`: a recorded history of winning numbers played by the
real module, through its simulator (the wheel rebound to the recording) and
through live play on the virtual table fed the same numbers."""

from __future__ import annotations

import contextlib
import csv
import dataclasses
import io
import itertools
import os
import pathlib
from collections.abc import Iterator

from ascendra_tools.exact import distribution, live_odds
from ascendra_tools.exact.attempt import exact_or_reason
from ascendra_tools.exact.rules import OUTCOME_WORDS
from ascendra_tools.exact.statistics import binomial_p_value
from ascendra_tools.host import followed, user_file
from ascendra_tools.host import session as host_session

from .. import errors, options, outputs
from ..errors import CommandFailed, UsageError
from ..export import write_csv
from ..render import (
    Note,
    Section,
    amounts_line,
    exact_percent,
    money,
    outcome_legend,
    percent,
    plural,
    progress_for,
    shown_percent,
    text_only,
    wins_in_a_row,
)

DESCRIPTION = (
    "Plays a recorded history of winning numbers (one a line, or a column of a CSV file with --column) "
    "through the module's simulator, with the wheel rebound to the recording, and through live play on "
    "the virtual table fed the same numbers: sessions back to back until the recording runs out. A "
    "session cut off by the end of the recording is reported as incomplete and not counted. Compares "
    "the sessions that reached the goal with the exact probability (two-sided binomial test); --csv "
    "writes one row per session."
)

OVERFIT = (
    "Warning: settings chosen because they did well on this history are fitted to its luck: a history this "
    "long says little about the next one. Judge settings by the exact figures (`ascendra odds`, "
    "`ascendra sweep`), not by a replay."
)


def parents():
    return [
        options.table_parent(),
        options.amounts_parent(),
        options.form_parent(),
        options.live_table_parent(),
        options.run_parent(seed=False),
    ]


def add_arguments(parser) -> None:
    parser.add_argument(
        "file",
        type=pathlib.Path,
        metavar="FILE",
        help="the recorded winning numbers: one a line (blank lines and lines starting with # are "
        "skipped), or a CSV file with --column; 00 only on a double-zero wheel",
    )
    group = parser.add_argument_group("the recording")
    group.add_argument(
        "--column",
        default=None,
        metavar="NAME|NUMBER",
        help="read FILE as CSV with a header row and take this column, by its name or its number counted from 1",
    )
    group.add_argument(
        "--csv",
        type=pathlib.Path,
        default=None,
        metavar="FILE",
        help="write one row per session, simulator and live, to FILE (nothing is written without it)",
    )


@dataclasses.dataclass
class Summary:
    """The sessions a recorded spin sequence makes, beside the exact probability."""

    sessions: int  # complete sessions, the ones counted
    incomplete: int
    spins_used: int
    successes: int  # ended at or above the goal
    exact_probability: float | None  # None: not computed, or known only by its bound in `bounds`
    p_value: float | None
    outcomes: dict[str, int] | None  # live only: the outcome words
    not_computed: str | None = None
    bounds: dict[str, float] = dataclasses.field(default_factory=dict)  # "exact_probability" -> its upper bound


@dataclasses.dataclass
class ReplayResult(Section):
    """A recorded spin sequence played by the simulator's rules and by live play's."""

    file: pathlib.Path
    spins: int
    wheel: str
    la_partage: bool  # at the live table
    la_partage_on: str | None  # "0", or "0 only" on a double-zero wheel (00 loses it all); None without it
    stop: int
    simulator: Summary
    live: Summary
    csv: pathlib.Path | None
    files_not_written: dict[str, str] = dataclasses.field(default_factory=dict)  # path -> why it is missing
    warning: str = dataclasses.field(default=OVERFIT, metadata=text_only())
    currency: str = dataclasses.field(default="$", metadata=text_only())
    live_rules: str = dataclasses.field(default="", metadata=text_only())
    option: str = dataclasses.field(default="Ascendra on 1-18", metadata=text_only())

    def exit_code(self) -> int:
        return errors.FAILED if self.files_not_written else errors.OK

    def text_lines(self):
        for title, s in (
            ("Simulator (the module's Ascendra_Simulator, the wheel rebound to the recording)", self.simulator),
            (f"Live play on the virtual table ({self.live_rules})", self.live),
        ):
            cut = ", 1 incomplete at the end not counted" if s.incomplete else ""
            yield (f"{title}: {plural(s.sessions, 'complete session')} over {plural(s.spins_used, 'spin')}{cut}")
            if s is self.simulator and self.option != SIMULATOR_OPTION:
                yield (
                    f"  (the simulator counts 1-18 as a win, as the host's percentage does, whatever the option; "
                    f"live play bets {self.option})"
                )
            if s.outcomes is not None:
                yield "  outcomes: " + ", ".join(f"{word} {s.outcomes[word]}" for word in OUTCOME_WORDS)
                yield outcome_legend()
            share = f" ({percent(100 * s.successes / s.sessions, 2)})" if s.sessions else ""
            if s.exact_probability is None and "exact_probability" in s.bounds:
                yield (
                    f"  goal reached in {s.successes} of {s.sessions}{share}; exact probability "
                    f"{shown_percent(None, s.bounds, 'exact_probability', 100)} (no p-value against a bound)"
                )
            elif s.exact_probability is None:
                yield (
                    f"  goal reached in {s.successes} of {s.sessions}{share}; exact probability not computed: "
                    f"{s.not_computed}"
                )
            else:
                p_value = "—" if s.p_value is None else f"{s.p_value:.3g}"
                yield (
                    f"  goal reached in {s.successes} of {s.sessions}{share}; exact probability "
                    f"{exact_percent(100 * s.exact_probability)}; two-sided binomial p-value {p_value}"
                )
        if self.csv is not None:
            yield f"Sessions CSV: {self.csv.resolve()}"
        yield from outputs.not_written_lines(self.files_not_written)
        yield self.warning


# The option the simulator always plays.
SIMULATOR_OPTION = "Ascendra on 1-18"


# A longer line is no recorded spin, nor a CSV row of one: refused before it is held.
LINE_LIMIT = 64 * 1024
# The most numbers the checked copy of a history holds (about 300 MB on disk).
SPIN_LIMIT = 100_000_000


def history_entries(path: pathlib.Path, column: str | None) -> Iterator[tuple[int, str]]:
    """(line number, text) of every recorded entry, read as the file is walked."""
    try:
        with (
            user_file.open_user_file(path, pipes=True) as raw,
            io.TextIOWrapper(raw, encoding="utf-8-sig", newline=None if column is None else "") as file,
        ):
            lines = bounded_lines(file, path)
            if column is None:
                for number, line in enumerate(lines, 1):
                    line = line.strip()
                    if line and not line.startswith("#"):
                        yield number, line
                return
            reader = csv.reader(lines)
            header = next(reader, None)
            if header is None:
                raise UsageError(f"{path} is empty")
            header = [name.strip() for name in header]
            if column in header:
                index = header.index(column)
            elif column.isdigit() and 1 <= int(column) <= len(header):
                index = int(column) - 1
            else:
                raise UsageError(f"{path} has no column {column!r} (its columns: {', '.join(header)})")
            for row in reader:
                if any(cell.strip() for cell in row):
                    yield reader.line_num, row[index].strip() if index < len(row) else ""
    except FileNotFoundError:
        raise UsageError(f"no such file: {path}") from None
    except user_file.NotReadable as error:
        raise UsageError(str(error)) from None
    except (OSError, UnicodeDecodeError, csv.Error) as error:
        raise UsageError(f"cannot read {path}: {error}") from None


def bounded_lines(file, path: pathlib.Path) -> Iterator[str]:
    """The file's lines, none longer than LINE_LIMIT characters."""
    for number in itertools.count(1):
        line = file.readline(LINE_LIMIT + 1)
        if not line:
            return
        if len(line) > LINE_LIMIT:
            raise UsageError(f"{path} line {number}: longer than {LINE_LIMIT:,} characters")
        yield line


_PLAIN_NUMBERS = {str(number): number for number in range(37)}


def history_numbers(path: pathlib.Path, column: str | None, zeros: int) -> Iterator:
    """The recorded numbers, each an int 0 to 36 or the text "00", read as
    they are needed; a usage error names the first line that holds anything
    else."""
    allowed = "0 to 36" + (" or 00" if zeros == 2 else "")
    plain = _PLAIN_NUMBERS | ({"00": followed.DOUBLE_ZERO} if zeros == 2 else {})
    for number, entry in history_entries(path, column):
        found = plain.get(entry)
        if found is not None:
            yield found
            continue
        # At most two digits: int() refuses a long run of them, and 0 to 36 needs no more.
        if not (len(entry) <= 2 and entry.isdecimal() and 0 <= int(entry) <= 36) or entry.startswith("0"):
            wheel = "double" if zeros == 2 else "single"
            shown = entry if len(entry) <= 40 else f"{entry[:40]}..."
            raise UsageError(f"{path} line {number}: {shown!r} is not a number of a {wheel}-zero wheel ({allowed})")
        yield int(entry)  # written in other digits than 0 to 9


@dataclasses.dataclass(frozen=True)
class History:
    """A recorded history, checked, as a copy of its numbers (one a line)."""

    copy: str
    spins: int

    def numbers(self) -> Iterator:
        with open(self.copy, encoding="ascii") as file:
            for line in file:
                entry = line[:-1]
                yield followed.DOUBLE_ZERO if entry == followed.DOUBLE_ZERO else int(entry)


@contextlib.contextmanager
def checked_history(path: pathlib.Path, column: str | None, zeros: int) -> Iterator[History]:
    """The history read once, every line checked before any session is
    played, into a copy of its numbers in the run's private folder that each
    pass then reads: a pipe cannot be read twice, and a file read again might
    have changed. Memory does not grow with its length."""
    from ascendra_tools.host import scratch

    with scratch.folder("replay") as folder:
        copy, spins = os.path.join(folder, "numbers.txt"), 0
        try:
            with open(copy, "w", encoding="ascii") as file:
                for number in history_numbers(path, column, zeros):
                    spins += 1
                    if spins > SPIN_LIMIT:
                        raise UsageError(f"{path} holds more than {SPIN_LIMIT:,} winning numbers, the most replayed")
                    file.write(f"{number}\n")
        except OSError as error:  # the copy's: the history's own are usage errors
            raise CommandFailed(f"cannot copy the history into {folder}: {error.strerror or error}") from None
        if not spins:
            raise UsageError(f"{path} holds no winning numbers")
        yield History(copy, spins)


@dataclasses.dataclass
class Tally:
    """The sessions of one pass, counted as they end."""

    live: bool
    sessions: int = 0  # complete sessions, the ones counted
    incomplete: int = 0
    spins_used: int = 0
    successes: int = 0
    outcomes: dict[str, int] = dataclasses.field(default_factory=lambda: dict.fromkeys(OUTCOME_WORDS, 0))

    def add(self, session: followed.ReplayedSession) -> None:
        if not session.complete:
            self.incomplete += 1
            return
        self.sessions += 1
        self.spins_used += session.spins
        self.successes += session.reached
        if self.live and session.outcome in self.outcomes:
            self.outcomes[session.outcome] += 1

    def summary(self, p: float | None, bound: float | None, reason: str | None) -> Summary:
        """Against the exact probability p of reaching the goal (None: not
        computed, for `reason`, or known only to lie below `bound`)."""
        return Summary(
            sessions=self.sessions,
            incomplete=self.incomplete,
            spins_used=self.spins_used,
            successes=self.successes,
            exact_probability=p,
            p_value=None if p is None or not self.sessions else binomial_p_value(self.successes, self.sessions, p),
            outcomes=dict(self.outcomes) if self.live else None,
            not_computed=reason,
            bounds={} if bound is None else {"exact_probability": bound},
        )


class _PlayFailed(Exception):
    """An OSError of the sessions themselves, carried past the CSV's writer."""


def goal_odds(exact) -> tuple[float | None, float | None]:
    """P(reaching the goal) of exact figures, or None and the bound it lies below."""
    if exact is None:
        return None, None
    if exact.percentage is None:
        return None, exact.bounds.get("p_success")
    return getattr(exact, "p_success", exact.percentage / 100), None  # the live odds give only the percentage


def run(args):
    options.check_amounts(args)
    options.check_table(args)
    if args.csv is not None:
        outputs.check_file(args.csv, "CSV")
    with checked_history(args.file, args.column, args.wheel.zeros) as history:
        yield from _replay(args, history)


def _replay(args, history: History):
    progress = progress_for(args)
    check_csv_apart(args)
    with host_session.data_folder(args.appdata) as form:
        option, stop = options.form_choice(form.saved_form() if args.appdata else None, args, form.path)
    yield Note(
        f"Replay of {plural(history.spins, 'recorded spin')} from {args.file} "
        f"({options.wheel_name(args.wheel)}-zero wheel): "
        f"{amounts_line(args)}; stop after {wins_in_a_row(stop)}",
    )
    amounts = (args.base_unit, args.initial_balance, args.goal, args.max_loss)
    modules = host_session.load_modules()
    simulated, played = Tally(live=False), Tally(live=True)
    sessions = session_rows(
        simulator_rows(modules, history, amounts, stop, simulated, progress),
        live_rows(modules, live_table(args, option), history, amounts, stop, played, progress),
    )
    written, writes = played_through(sessions, args.csv)
    simulator, live = exact_summaries(args, amounts, stop, progress, simulated, played)
    result = ReplayResult(
        file=args.file,
        spins=history.spins,
        wheel=options.wheel_name(args.wheel),
        la_partage=args.la_partage,
        la_partage_on=options.la_partage_on(options.wheel_name(args.wheel), args.la_partage),
        stop=stop,
        simulator=simulator,
        live=live,
        csv=written,
        files_not_written=writes.not_written,
        currency=args.currency,
        live_rules=live_rules(args, option),
        option=option,
    )
    if not (simulated.sessions or simulated.incomplete or played.sessions or played.incomplete):
        raise CommandFailed("no session was played")
    yield result


def check_csv_apart(args) -> None:
    if args.csv is not None and args.csv.exists() and os.path.samefile(args.csv, args.file):
        # The rows would be written over the history.
        raise UsageError(f"the sessions CSV {args.csv} is the history itself: name another file")


def live_table(args, option: str) -> followed.LiveTable:
    return followed.LiveTable(
        max_stake=args.max_stake,
        la_partage=args.la_partage,
        zeros=args.wheel.zeros,
        casino=args.casino,
        table=args.table,
        currency=args.currency,
        option=option,
    )


# Each pass reads the checked copy as it plays it, and each session's row is
# written (with --csv) as it ends: nothing grows with the history's length.


def simulator_rows(modules, history: History, amounts: tuple, stop: int, tally: Tally, progress) -> Iterator[tuple]:
    """The simulator's pass over the history, a CSV row per session, each counted into `tally`."""
    spins = history.spins
    # The simulator compares numbers with 1 and 18: 00 is dealt to it as 37, a loss like every number above 18.
    dealt = (37 if n == followed.DOUBLE_ZERO else n for n in history.numbers())
    replay = followed.simulator_replay(
        modules,
        dealt,
        *amounts,
        stop,
        on_session=lambda used: progress.show(f"replay through the simulator: {used:,} of {spins:,} spins"),
    )
    for number, session in enumerate(replay, 1):
        tally.add(session)
        yield ("simulator", number, session.spins, session.outcome, session.final_balance)
    progress.finish()


def live_rows(modules, table, history: History, amounts: tuple, stop: int, tally: Tally, progress) -> Iterator[tuple]:
    """Live play's pass over the history on `table`, a CSV row per session, each counted into `tally`."""
    spins = history.spins
    replay = followed.live_replay(
        modules,
        table,
        amounts,
        stop,
        history.numbers(),
        on_session=lambda used: progress.show(f"replay on the virtual table: {used:,} of {spins:,} spins"),
    )
    for number, session in enumerate(replay, 1):
        tally.add(session)
        yield ("live", number, session.spins, session.outcome, session.final_balance)
    progress.finish()


def session_rows(*passes: Iterator[tuple]) -> Iterator[tuple]:
    """The passes' rows one after the other, an OSError of the play marked as
    such so that the CSV's writer does not keep it as its own."""
    try:
        for rows in passes:
            yield from rows
    except OSError as error:  # the play's own, not the CSV's: not kept as a file not written
        raise _PlayFailed from error


def played_through(sessions: Iterator[tuple], path: pathlib.Path | None) -> tuple[pathlib.Path | None, outputs.Writes]:
    """Every session played, its rows written to `path` (when given) as they
    end: the CSV written, or None, and the files not written."""
    writes, written = outputs.Writes(), None
    try:
        if path is not None:
            header = ("mode", "session", "spins", "outcome", "final_balance")
            written = writes.attempt(path, write_csv, path, header, sessions)
        for _ in sessions:  # played on without the CSV: none asked for, or its write failed
            pass
    except _PlayFailed as failed:
        raise failed.__cause__ from None
    return written, writes


def exact_summaries(
    args, amounts: tuple, stop: int, progress, simulated: Tally, played: Tally
) -> tuple[Summary, Summary]:
    """Each pass's sessions beside its exact probability of reaching the goal:
    the simulator's rules, then the live table's."""
    sim_exact, sim_reason = exact_or_reason(
        lambda report: distribution(*amounts, stop, wheel=args.wheel, progress=report), progress
    )
    live_exact, live_reason = exact_or_reason(
        lambda report: live_odds(
            *amounts,
            stop,
            max_stake=args.max_stake,
            progress=report,
            wheel=options.live_wheel(args),
        ),
        progress,
    )
    return simulated.summary(*goal_odds(sim_exact), sim_reason), played.summary(*goal_odds(live_exact), live_reason)


def live_rules(args, option: str) -> str:
    wheel = options.wheel_name(args.wheel)
    rules = [f"{option}", f"{wheel} zero", f"table limit {money(args.currency, args.max_stake)}"]
    if args.la_partage:
        rules.append(options.la_partage_words(wheel))
    return ", ".join(rules)
