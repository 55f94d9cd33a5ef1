"""`ascendra replay FILE`: a recorded history of winning numbers played by the
real module, through its simulator (the wheel rebound to the recording) and
through live play on the virtual table fed the same numbers."""

from __future__ import annotations

import csv
import dataclasses
import pathlib

from ascendra_tools.exact import distribution, live_odds
from ascendra_tools.exact.attempt import exact_or_reason
from ascendra_tools.exact.rules import OUTCOME_WORDS
from ascendra_tools.exact.statistics import binomial_p_value
from ascendra_tools.host import followed
from ascendra_tools.host import session as host_session

from .. import errors, options, outputs
from ..errors import CommandFailed, UsageError
from ..export import write_csv
from ..render import (
    Note,
    Section,
    amounts_line,
    money,
    outcome_legend,
    percent,
    plural,
    progress_for,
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
    sessions: int  # complete sessions, the ones counted
    incomplete: int
    spins_used: int
    successes: int  # ended at or above the goal
    exact_probability: float | None
    p_value: float | None
    outcomes: dict[str, int] | None  # live only: the outcome words
    not_computed: str | None = None


@dataclasses.dataclass
class ReplayResult(Section):
    file: pathlib.Path
    spins: int
    wheel: str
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
            if s.exact_probability is None:
                yield (
                    f"  goal reached in {s.successes} of {s.sessions}{share}; exact probability not computed: "
                    f"{s.not_computed}"
                )
            else:
                p_value = "—" if s.p_value is None else f"{s.p_value:.3g}"
                yield (
                    f"  goal reached in {s.successes} of {s.sessions}{share}; exact probability "
                    f"{percent(100 * s.exact_probability)}; two-sided binomial p-value {p_value}"
                )
        if self.csv is not None:
            yield f"Sessions CSV: {self.csv.resolve()}"
        yield from outputs.not_written_lines(self.files_not_written)
        yield self.warning


# The option the simulator always plays.
SIMULATOR_OPTION = "Ascendra on 1-18"


def read_history(path: pathlib.Path, column: str | None, zeros: int) -> list:
    """The recorded numbers, each an int 0 to 36 or the text "00"; a usage
    error names the first line that holds anything else."""
    try:
        text = path.read_text(encoding="utf-8-sig")
    except FileNotFoundError:
        raise UsageError(f"no such file: {path}") from None
    except (OSError, UnicodeDecodeError) as error:
        raise UsageError(f"cannot read {path}: {error}") from None
    entries: list[tuple[int, str]] = []  # (line number, text)
    if column is None:
        for number, line in enumerate(text.splitlines(), 1):
            line = line.strip()
            if line and not line.startswith("#"):
                entries.append((number, line))
    else:
        rows = list(csv.reader(text.splitlines()))
        if not rows:
            raise UsageError(f"{path} is empty")
        header = [name.strip() for name in rows[0]]
        if column in header:
            index = header.index(column)
        elif column.isdigit() and 1 <= int(column) <= len(header):
            index = int(column) - 1
        else:
            raise UsageError(f"{path} has no column {column!r} (its columns: {', '.join(header)})")
        for number, row in enumerate(rows[1:], 2):
            if not any(cell.strip() for cell in row):
                continue
            entries.append((number, row[index].strip() if index < len(row) else ""))
    numbers = []
    allowed = "0 to 36" + (" or 00" if zeros == 2 else "")
    for number, entry in entries:
        if entry == "00" and zeros == 2:
            numbers.append(followed.DOUBLE_ZERO)
            continue
        if not (entry.isdigit() and 0 <= int(entry) <= 36) or (entry != "0" and entry.startswith("0")):
            wheel = "double" if zeros == 2 else "single"
            raise UsageError(f"{path} line {number}: {entry!r} is not a number of a {wheel}-zero wheel ({allowed})")
        numbers.append(int(entry))
    if not numbers:
        raise UsageError(f"{path} holds no winning numbers")
    return numbers


def summarise(played: list[followed.ReplayedSession], p: float | None, reason: str | None, live: bool) -> Summary:
    complete = [s for s in played if s.complete]
    successes = sum(s.reached for s in complete)
    outcomes = None
    if live:
        outcomes = {word: sum(s.outcome == word for s in complete) for word in OUTCOME_WORDS}
    return Summary(
        sessions=len(complete),
        incomplete=len(played) - len(complete),
        spins_used=sum(s.spins for s in complete),
        successes=successes,
        exact_probability=p,
        p_value=None if p is None or not complete else binomial_p_value(successes, len(complete), p),
        outcomes=outcomes,
        not_computed=reason,
    )


def run(args):
    options.check_amounts(args)
    options.check_table(args)
    if args.csv is not None:
        outputs.check_file(args.csv, "CSV")
    zeros = args.wheel.zeros
    numbers = read_history(args.file, args.column, zeros)
    progress = progress_for(args)
    with host_session.data_folder(args.appdata) as form:
        option, stop = options.form_choice(form.saved_form() if args.appdata else None, args, form.path)
    yield Note(
        f"Replay of {plural(len(numbers), 'recorded spin')} from {args.file} "
        f"({options.wheel_name(args.wheel)}-zero wheel): "
        f"{amounts_line(args)}; stop after {wins_in_a_row(stop)}",
    )
    amounts = (args.base_unit, args.initial_balance, args.goal, args.max_loss)
    modules = host_session.load_modules()

    # The simulator compares numbers with 1 and 18: 00 is dealt to it as 37, a loss like every number above 18.
    dealt = [37 if n == followed.DOUBLE_ZERO else n for n in numbers]
    simulated = followed.simulator_replay(
        modules,
        dealt,
        *amounts,
        stop,
        on_session=lambda used: progress.show(f"replay through the simulator: {used:,} of {len(numbers):,} spins"),
    )
    progress.finish()
    table = followed.LiveTable(
        max_stake=args.max_stake,
        la_partage=args.la_partage,
        zeros=zeros,
        casino=args.casino,
        table=args.table,
        currency=args.currency,
        option=option,
    )
    played = followed.live_replay(
        modules,
        table,
        amounts,
        stop,
        numbers,
        on_session=lambda used: progress.show(f"replay on the virtual table: {used:,} of {len(numbers):,} spins"),
    )
    progress.finish()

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
    rules = [
        f"{option}",
        f"{options.wheel_name(args.wheel)} zero",
        f"table limit {money(args.currency, args.max_stake)}",
    ]
    if args.la_partage:
        rules.append("la partage")
    result = ReplayResult(
        file=args.file,
        spins=len(numbers),
        wheel=options.wheel_name(args.wheel),
        stop=stop,
        simulator=summarise(simulated, None if sim_exact is None else sim_exact.p_success, sim_reason, False),
        live=summarise(played, None if live_exact is None else live_exact.percentage / 100, live_reason, True),
        csv=None,
        currency=args.currency,
        live_rules=", ".join(rules),
        option=option,
    )
    if args.csv is not None:
        rows = [("simulator", i, s.spins, s.outcome, s.final_balance) for i, s in enumerate(simulated, 1)]
        rows += [("live", i, s.spins, s.outcome, s.final_balance) for i, s in enumerate(played, 1)]
        writes = outputs.Writes()
        header = ("mode", "session", "spins", "outcome", "final_balance")
        result.csv = writes.attempt(args.csv, write_csv, args.csv, header, rows)
        result.files_not_written = writes.not_written
    if not simulated and not played:
        raise CommandFailed("no session was played")
    yield result
