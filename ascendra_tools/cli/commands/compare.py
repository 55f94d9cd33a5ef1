"""`ascendra compare`: this strategy against flat betting, a loss-doubling
progression and bold play, exactly, on the same wheel, floor and goal."""

from __future__ import annotations

import dataclasses
import pathlib

from ascendra_tools.exact import baselines
from ascendra_tools.exact.attempt import exact_or_reason
from ascendra_tools.host import session as host_session

from .. import errors, options, outputs
from ..errors import CommandFailed
from ..export import write_csv
from ..render import Note, Section, amounts_line, money4, percent, progress_for, text_only, wins_in_a_row

DESCRIPTION = (
    "Sets one Ascendra session (the simulator's rules) against three strategies on the same wheel, "
    "loss floor and goal: flat betting (one base unit every spin), a loss-doubling progression (double "
    "after a loss, one unit after a win) and bold play (stake whatever reaches the goal with one win, "
    "or everything left above the floor). Each line gives P(reaching the goal), the expected profit and "
    "the expected number of bets, all exact. On a wheel that favours the house no strategy reaches a "
    "goal more often than bold play."
)

TITLES = {
    "ascendra": "Ascendra (this strategy)",
    "flat": "flat betting",
    "loss-doubling": "loss doubling",
    "bold": "bold play",
}


def parents():
    return [options.amounts_parent(), options.form_parent(), options.run_parent(seed=False)]


def add_arguments(parser) -> None:
    group = parser.add_argument_group("the comparison")
    group.add_argument(
        "--wheel",
        **options.wheel_argument("single zero (37 pockets, the default) or double zero (38), for every strategy"),
    )
    group.add_argument("--csv", type=pathlib.Path, default=None, metavar="FILE", help="write the lines to FILE")


@dataclasses.dataclass
class Line:
    name: str
    p_goal: float
    expected_profit: float
    expected_bets: float
    error_bound: float


@dataclasses.dataclass
class CompareResult(Section):
    base_unit: int | float
    initial_balance: int | float
    goal: int | float
    max_loss: int | float
    stop: int
    wheel: str
    strategies: list[Line]
    points_short_of_bold: float  # 100 x (bold play's P(goal) - this strategy's)
    share_of_bold: float  # this strategy's P(goal) / bold play's (0 when bold play cannot reach it either)
    csv: pathlib.Path | None = None
    files_not_written: dict[str, str] = dataclasses.field(default_factory=dict)  # path -> why it is missing
    currency: str = dataclasses.field(default="$", metadata=text_only())

    def exit_code(self) -> int:
        return errors.FAILED if self.files_not_written else errors.OK

    def summary(self) -> str:
        ours, bold = (next(line for line in self.strategies if line.name == name) for name in ("ascendra", "bold"))
        if self.points_short_of_bold <= 1e-9:
            return (
                f"This strategy reaches the goal as often as bold play ({percent(100 * ours.p_goal, 2)}), the best any "
                f"strategy can do on this wheel."
            )
        return (
            f"This strategy reaches the goal {percent(100 * ours.p_goal, 2)} of the time; bold play, the best any "
            f"strategy can do on a wheel that favours the house, {percent(100 * bold.p_goal, 2)}: "
            f"{self.points_short_of_bold:.2f} "
            f"points short ({100 * self.share_of_bold:.0f}% of the best possible)."
        )

    def text_lines(self):
        c = self.currency
        yield f"  {'strategy':<26} {'P(goal)':>9} {'expected profit':>16} {'expected bets':>14}"
        for line in self.strategies:
            yield (
                f"  {TITLES.get(line.name, line.name):<26} {percent(100 * line.p_goal):>9} "
                f"{money4(c, line.expected_profit):>16} {line.expected_bets:14.2f}"
            )
        yield (
            f"  (exact, {self.wheel}-zero wheel; every strategy stops at the goal or when its next stake would "
            f"pass the floor, Ascendra also after {wins_in_a_row(self.stop)})"
        )
        yield self.summary()
        if self.csv is not None:
            yield f"CSV: {self.csv.resolve()}"
        yield from outputs.not_written_lines(self.files_not_written)


def run(args):
    options.check_amounts(args)
    if args.csv is not None:
        outputs.check_file(args.csv, "CSV")
    progress = progress_for(args)
    option, stop = options.form_choice(None, args, None) if args.appdata is None else _saved_choice(args)
    yield Note(f"Amounts: {amounts_line(args)}; Ascendra stops after {wins_in_a_row(stop)}")
    note = options.staking_note(args.currency, args.base_unit)
    if note:
        yield Note(f"  ({note})")
    wheel = args.wheel
    lines, reason = exact_or_reason(
        lambda report: baselines(args.base_unit, args.initial_balance, args.goal, args.max_loss, stop, wheel=wheel),
        progress,
        "exact comparison",
    )
    if lines is None:
        raise CommandFailed(f"not computed: {reason}")
    rows = [Line(s.name, s.p_goal, s.expected_profit, s.expected_bets, s.error_bound) for s in lines]
    ours, bold = (next(row for row in rows if row.name == name) for name in ("ascendra", "bold"))
    result = CompareResult(
        base_unit=args.base_unit,
        initial_balance=args.initial_balance,
        goal=args.goal,
        max_loss=args.max_loss,
        stop=stop,
        wheel=options.wheel_name(wheel),
        strategies=rows,
        points_short_of_bold=100 * (bold.p_goal - ours.p_goal),
        share_of_bold=ours.p_goal / bold.p_goal if bold.p_goal > 0 else 0.0,
        currency=args.currency,
    )
    if args.csv is not None:
        writes = outputs.Writes()
        result.csv = writes.attempt(
            args.csv,
            write_csv,
            args.csv,
            ("strategy", "p_goal", "expected_profit", "expected_bets", "error_bound"),
            [
                (r.name, repr(r.p_goal), repr(r.expected_profit), repr(r.expected_bets), repr(r.error_bound))
                for r in rows
            ],
        )
        result.files_not_written = writes.not_written
    yield result


def _saved_choice(args):
    form = host_session.FormFile(args.appdata)
    return options.form_choice(form.saved_form(), args, form.path)
