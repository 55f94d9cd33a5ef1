"""`ascendra compare`: this strategy against flat betting, a loss-doubling
progression and bold play, exactly, on the same wheel, floor and goal; with
--live under the table's rules, with --quit-at-goal also this strategy's
stakes played by one who quits at the goal."""

from __future__ import annotations

import dataclasses
import textwrap

from ascendra_tools.exact import Wheel, baselines
from ascendra_tools.exact.baselines import FIGURES
from ascendra_tools.host import session as host_session

from .. import errors, options, outputs
from ..errors import UsageError
from ..export import write_csv
from ..render import (
    Note,
    Section,
    amounts_line,
    exact_percent,
    money4,
    percent,
    points,
    progress_for,
    shown,
    shown_percent,
    size_cell,
    stake_money,
    text_only,
    wins_in_a_row,
)

TYPE_CHECKING = False  # pathlib for the annotations alone, as in cli/options.py
if TYPE_CHECKING:
    import pathlib

DESCRIPTION = (
    "Sets one Ascendra session (the simulator's rules, or with --live the table's) against three strategies "
    "on the same wheel, loss floor and goal: flat betting (one base unit every spin), a loss-doubling "
    "progression (double after a loss, one unit after a win) and bold play (stake whatever reaches the goal "
    "with one win, or everything left above the floor). These three stop as soon as the goal is reached; "
    "Ascendra's own sessions play past it, and --quit-at-goal adds its stakes played by one who quits there. "
    "Each line gives P(reaching the goal), P(ending in profit), the expected profit and its standard "
    "deviation, the expected bets and amount wagered, all exact; a line that cannot be computed says why "
    "and the others are still given. On a wheel that favours the house no strategy reaches a goal more "
    "often than bold play."
)

TITLES = {
    "ascendra": "Ascendra (this strategy)",
    "ascendra-quit-at-goal": "Ascendra, quitting at goal",
    "flat": "flat betting",
    "loss-doubling": "loss doubling",
    "bold": "bold play",
}
DEFAULT_MAX_STAKE = options.DEFAULTS["max_stake"]


def parents():
    return [options.amounts_parent(), options.form_parent(), options.run_parent(seed=False)]


def add_arguments(parser) -> None:
    group = parser.add_argument_group("the comparison")
    group.add_argument(
        "--wheel",
        **options.wheel_argument("single zero (37 pockets, the default) or double zero (38), for every strategy"),
    )
    group.add_argument(
        "--quit-at-goal",
        action="store_true",
        help="add a line for this strategy's stakes played by one who quits as soon as the goal is reached "
        "(the module's own sessions play past the goal)",
    )
    group.add_argument("--csv", type=options.file_path, default=None, metavar="FILE", help="write the lines to FILE")
    group = parser.add_argument_group("the live table")
    group.add_argument(
        "--live",
        action="store_true",
        help="every strategy under the live table's rules: Ascendra books as live play does and ends at the "
        "table limit; --max-stake, --la-partage and --wheel apply to all",
    )
    group.add_argument(
        "--max-stake",
        type=options.amount,
        default=None,
        metavar="AMOUNT",
        help=f"with --live: the table's largest even-money stake (default {DEFAULT_MAX_STAKE})",
    )
    group.add_argument("--la-partage", action="store_true", help="with --live: a zero returns half an even-money stake")


@dataclasses.dataclass
class Line:
    """One strategy's figures, or why it has none."""

    name: str
    p_goal: float | None
    p_profit: float | None
    expected_profit: float | None
    sd_profit: float | None
    expected_bets: float | None
    expected_wagered: float | None
    bounds: dict[str, float]  # figure -> bound on its size, for the figures given as None
    not_computed: str | None  # why the line has no figures


@dataclasses.dataclass
class CompareResult(Section):
    """Ascendra beside the baseline strategies on the same amounts and table."""

    base_unit: int | float
    initial_balance: int | float
    goal: int | float
    max_loss: int | float
    stop: int
    wheel: str
    live: bool
    max_stake: int | float | None  # the table limit under --live, else None
    la_partage: bool
    quit_at_goal: bool
    strategies: list[Line]
    points_short_of_bold: float | None  # 100 x (bold play's P(goal) - this strategy's); None without both
    share_of_bold: float | None  # this strategy's P(goal) / bold play's (0 when bold play cannot reach it either)
    bold_is_best: bool = dataclasses.field(default=True, metadata=text_only())
    csv: pathlib.Path | None = None
    files_not_written: dict[str, str] = dataclasses.field(default_factory=dict)  # path -> why it is missing
    currency: str = dataclasses.field(default="$", metadata=text_only())

    def exit_code(self) -> int:
        return errors.FAILED if self.files_not_written else errors.OK

    def line(self, name: str) -> Line | None:
        return next((line for line in self.strategies if line.name == name), None)

    def summary(self) -> str:
        ours, bold = self.line("ascendra"), self.line("bold")
        if ours.p_goal is None or bold.p_goal is None:
            missing = [TITLES[line.name] for line in (ours, bold) if line.p_goal is None]
            return f"No comparison with bold play: no exact P(goal) for {' and '.join(missing)}."
        best = (
            "the best any strategy can do on a wheel that favours the house"
            if self.bold_is_best
            else "held back here by the table limit"
        )
        ours_shown, bold_shown = (exact_percent(100 * line.p_goal, 2) for line in (ours, bold))
        if self.points_short_of_bold <= 1e-9:
            return f"This strategy reaches the goal as often as bold play or more ({ours_shown})."
        return (
            f"This strategy reaches the goal {ours_shown} of the time; bold play, {best}, "
            f"{bold_shown}: {points(self.points_short_of_bold, 2)} points short "
            f"({percent(100 * self.share_of_bold, 0)} of bold play's)."
        )

    def rules(self) -> str:
        c = self.currency
        parts = [f"{self.wheel}-zero wheel"]
        if self.live:
            parts.append(f"table limit {stake_money(c, self.max_stake)}")
            if self.la_partage:
                parts.append("la partage")
        return ", ".join(parts)

    def text_lines(self):
        c = self.currency
        yield (
            f"  {'strategy':<28} {'P(goal)':>12} {'P(profit)':>12} {'expected profit':>16} {'sd of profit':>13} "
            f"{'expected bets':>13} {'exp. wagered':>14}"
        )
        for line in self.strategies:
            title = TITLES.get(line.name, line.name)
            if line.not_computed is not None:
                yield f"  {title:<28} not computed: {line.not_computed}"
                continue
            b = line.bounds
            profit, sd, wagered = (
                size_cell(getattr(line, key), b, key, lambda value: money4(c, value), c)
                for key in ("expected_profit", "sd_profit", "expected_wagered")
            )
            yield (
                f"  {title:<28} {shown_percent(line.p_goal, b, 'p_goal', 100):>12} "
                f"{shown_percent(line.p_profit, b, 'p_profit', 100):>12} {profit:>16} {sd:>13} "
                f"{shown(line.expected_bets, b, 'expected_bets'):>13} {wagered:>14}"
            )
        if any(line.bounds for line in self.strategies):
            yield "  (a figure the exact walk gives only as a bound: below x, or ±x: at most x in size)"
        yield from self.notes()
        yield self.summary()
        if self.csv is not None:
            yield f"CSV: {self.csv.resolve()}"
        yield from outputs.not_written_lines(self.files_not_written)

    def notes(self):
        c = self.currency
        limit = " or the table limit" if self.live else ""
        notes = [
            f"(exact, {self.rules()}. Flat betting, loss doubling and bold play stop as soon as the goal is "
            f"reached or their next stake would pass the floor{limit}. Ascendra's own sessions play past the "
            f"goal: they stop only after {wins_in_a_row(self.stop)} or when the next stake would pass the "
            f"floor{limit}.)"
        ]
        if self.quit_at_goal:
            notes.append(
                "(Ascendra, quitting at goal: the module's stakes, but the player stops as soon as the balance "
                "reaches the goal, a way of playing that the module's own sessions do not follow.)"
            )
        rules = "(The three baselines stake the base unit rounded to cents, on the amounts as typed: "
        rules += f"{stake_money(c, 0.1)} is a tenth, not the float nearest it."
        if self.live:
            rules += (
                " A stake above the table limit ends loss doubling's and bold play's session, as it ends "
                "Ascendra's; flat betting above it places no bet."
            )
        if self.la_partage:
            rules += " Under la partage loss doubling doubles after a zero as after a loss."
        notes.append(rules + ")")
        for note in notes:
            yield from textwrap.wrap(note, 110, initial_indent="  ", subsequent_indent="   ")


def check_live_options(args) -> None:
    if not args.live:
        given = [
            name for name, on in (("--max-stake", args.max_stake is not None), ("--la-partage", args.la_partage)) if on
        ]
        if given:
            raise UsageError(f"{' and '.join(given)}: live-table rules, give --live")
        return
    if args.max_stake is None:
        args.max_stake = DEFAULT_MAX_STAKE
    options.check_table(args)


def run(args):
    options.check_amounts(args)
    check_live_options(args)
    if args.csv is not None:
        outputs.check_file(args.csv, "CSV")
    progress = progress_for(args)
    option, stop = options.form_choice(None, args, None) if args.appdata is None else _saved_choice(args)
    yield Note(f"Amounts: {amounts_line(args)}; Ascendra stops after {wins_in_a_row(stop)}")
    note = options.staking_note(args.currency, args.base_unit)
    if note:
        yield Note(f"  ({note})")
    wheel = Wheel(zeros=args.wheel.zeros, la_partage=args.la_partage)

    def report(done: int, expected: int) -> None:
        progress.show(f"exact comparison: {done:,} of about {expected:,} run starts walked")

    try:
        computed = baselines(
            args.base_unit,
            args.initial_balance,
            args.goal,
            args.max_loss,
            stop,
            wheel=wheel,
            max_stake=args.max_stake,
            live=args.live,
            quit_at_goal=args.quit_at_goal,
            progress=report,
        )
    finally:
        progress.finish()
    rows = [Line(s.name, *(getattr(s, key) for key in FIGURES), dict(s.bounds), s.reason) for s in computed]
    ours, bold = (next(row for row in rows if row.name == name) for name in ("ascendra", "bold"))
    both = ours.p_goal is not None and bold.p_goal is not None
    result = CompareResult(
        base_unit=args.base_unit,
        initial_balance=args.initial_balance,
        goal=args.goal,
        max_loss=args.max_loss,
        stop=stop,
        wheel=options.wheel_name(wheel),
        live=args.live,
        max_stake=args.max_stake,
        la_partage=args.la_partage,
        quit_at_goal=args.quit_at_goal,
        strategies=rows,
        points_short_of_bold=100 * (bold.p_goal - ours.p_goal) if both else None,
        share_of_bold=(ours.p_goal / bold.p_goal if bold.p_goal > 0 else 0.0) if both else None,
        bold_is_best=_bold_is_best(args),
        currency=args.currency,
    )
    if args.csv is not None:
        writes = outputs.Writes()
        result.csv = writes.attempt(
            args.csv,
            write_csv,
            args.csv,
            ("strategy", *FIGURES, "bounds", "not_computed"),
            [
                (
                    r.name,
                    *("" if getattr(r, key) is None else repr(getattr(r, key)) for key in FIGURES),
                    "; ".join(f"{key} < {bound!r}" for key, bound in r.bounds.items()),
                    r.not_computed,
                )
                for r in rows
            ],
        )
        result.files_not_written = writes.not_written
    yield result


def _bold_is_best(args) -> bool:
    """Bold play is the most any strategy reaches the goal with, unless the
    table limit can end it: a bold stake is at most half of goal + loss limit."""
    return not args.live or 2 * args.max_stake >= args.goal + args.max_loss


def _saved_choice(args):
    form = host_session.FormFile(args.appdata)
    return options.form_choice(form.saved_form(), args, form.path)
