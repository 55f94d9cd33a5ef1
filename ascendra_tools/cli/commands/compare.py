"""`ascendra compare`: this strategy against every other betting system the
tool prices, exactly, on the same wheel, floor and goal; with --live under
the table's rules."""

from __future__ import annotations

import argparse
import dataclasses
import textwrap

from ascendra_tools.exact import Wheel, compare_systems, systems
from ascendra_tools.exact.comparison import FIGURES, OBJECTIVES, best
from ascendra_tools.exact.rules import Rules
from ascendra_tools.exact.walk import decimal_value
from ascendra_tools.host import session as host_session

from .. import errors, options, outputs
from ..errors import UsageError
from ..export import write_csv
from ..render import (
    Note,
    Section,
    agree,
    amounts_line,
    exact_percent,
    money4,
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

_TITLES = {
    "ascendra": "Ascendra (this strategy)",
    "ascendra-quit": "Ascendra, quitting at goal",
    "flat": "flat betting",
    "loss-doubling": "loss doubling",
    "bold": "bold play",
    "reverse-martingale": "reverse Martingale",
    "dalembert": "d'Alembert",
    "fibonacci": "Fibonacci",
    "labouchere": "Labouchère",
    "oscars-grind": "Oscar's grind",
    "1-3-2-6": "1-3-2-6",
}
TITLES = {name: _TITLES[name] for name in systems.NAMES}  # each system's title, in the order compare shows them
WIDTH = 100  # the text's lines, table and notes
DEFAULT_MAX_STAKE = options.DEFAULTS["max_stake"]
BOLD_STANDING = (
    "on a wheel that favours the house no strategy reaches a goal more often than bold play, "
    "unless a table limit holds it back"
)


def rules_help() -> str:
    """Each system's rules in one line, with its default parameters, for the help."""
    return ", ".join(f"{name} ({systems.RULES[name]})" for name in systems.NAMES)


DESCRIPTION = (
    "Sets one Ascendra session (the simulator's rules, or with --live the table's) against every other "
    "betting system the tool prices, on the same wheel, loss floor and goal, one line each: P(reaching the "
    "goal), P(ending in profit), the expected profit and its standard deviation, the expected bets and "
    "amount wagered, all exact; a line that cannot be computed says why and the others are still given. "
    "Every other system stops as soon as the goal is reached or its next stake would pass the floor (live: "
    "or the table limit); Ascendra's own sessions play past the goal. The summary names the system with "
    f"the best P(goal), P(profit) and expected profit, and how far Ascendra is from each; {BOLD_STANDING}. "
    f"The systems, in the order shown, each with its rules: {rules_help()}."
)


def parents():
    return [options.amounts_parent(), options.form_parent(), options.run_parent(seed=False)]


def system_names(text: str) -> tuple[str, ...]:
    """The systems of --systems, in the order the comparison shows them."""
    names = [name.strip() for name in text.split(",")]
    if not text.strip() or not all(names):
        raise argparse.ArgumentTypeError(f"give system names, comma-separated, from {', '.join(systems.NAMES)}")
    unknown = [name for name in names if name not in systems.NAMES]
    if unknown:
        raise argparse.ArgumentTypeError(f"unknown system {unknown[0]!r}: choose from {', '.join(systems.NAMES)}")
    return tuple(name for name in systems.NAMES if name in names)


def systems_argument(help: str) -> dict:
    """--systems: the systems a comparison shows (compare's, and report's for its comparison)."""
    return {"type": system_names, "default": None, "metavar": "NAME,NAME", "help": help}


def add_arguments(parser) -> None:
    group = parser.add_argument_group("the comparison")
    group.add_argument(
        "--systems",
        **systems_argument(
            "the systems to compare, shown in the order of the description (default: all of them, "
            f"{', '.join(systems.NAMES)}); a system named here whose first stake is above the loss limit is a "
            "usage error, while in the default list its line says so"
        ),
    )
    group.add_argument("--line", **options.line_argument())
    group.add_argument(
        "--quit-at-goal",
        action="store_true",
        help="make sure ascendra-quit (this strategy's stakes played by one who quits as soon as the goal is "
        "reached) is among the systems; it is by default, so this changes nothing then",
    )
    group.add_argument(
        "--wheel",
        **options.wheel_argument("single zero (37 pockets, the default) or double zero (38), for every system"),
    )
    group.add_argument("--csv", type=options.file_path, default=None, metavar="FILE", help="write the lines to FILE")
    group = parser.add_argument_group("the live table")
    group.add_argument(
        "--live",
        action="store_true",
        help="every system under the live table's rules: Ascendra books as live play does, every system ends "
        "at the table limit; --max-stake, --la-partage and --wheel apply to all",
    )
    group.add_argument(
        "--max-stake",
        type=options.amount,
        default=None,
        metavar="AMOUNT",
        help=f"with --live: the table's largest even-money stake (default {DEFAULT_MAX_STAKE})",
    )
    group.add_argument("--la-partage", **options.la_partage_argument("with --live: "))


@dataclasses.dataclass
class Line:
    """One system's figures, or why it has none."""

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
    """Ascendra beside the other systems on the same amounts and table."""

    base_unit: int | float
    initial_balance: int | float
    goal: int | float
    max_loss: int | float
    stop: int
    wheel: str
    live: bool
    max_stake: int | float | None  # the table limit under --live, else None
    la_partage: bool
    la_partage_on: str | None  # "0", or "0 only" on a double-zero wheel (00 loses it all); None without it
    systems: list[str]  # the systems compared, in the order shown
    line: list[int]  # Labouchere's line
    quit_at_goal: bool  # ascendra-quit is among them
    strategies: list[Line]
    best: dict[str, list[str]]  # objective -> the systems with its best figure (ties within 1e-9)
    ascendra_short_of_best: dict[str, float | None]  # objective -> the best figure less Ascendra's
    points_short_of_bold: float | None  # 100 x (bold play's P(goal) - this strategy's); None without both
    share_of_bold: float | None  # this strategy's P(goal) / bold play's (0 when bold play cannot reach it either)
    bold_is_best: bool = dataclasses.field(default=True, metadata=text_only())
    bounded_contenders: dict[str, list[str]] = dataclasses.field(default_factory=dict, metadata=text_only())
    csv: pathlib.Path | None = None
    files_not_written: dict[str, str] = dataclasses.field(default_factory=dict)  # path -> why it is missing
    currency: str = dataclasses.field(default="$", metadata=text_only())

    def exit_code(self) -> int:
        return errors.FAILED if self.files_not_written else errors.OK

    def row(self, name: str) -> Line | None:
        return next((line for line in self.strategies if line.name == name), None)

    def summary(self) -> str:
        """The best system by each objective, and how far Ascendra is from it."""
        return " ".join(self.summary_sentence(key) for key in OBJECTIVES)

    def summary_sentence(self, key: str) -> str:
        label = {"p_goal": "P(goal)", "p_profit": "P(profit)", "expected_profit": "expected profit"}[key]
        names = self.best.get(key) or []
        if not names:
            return f"Best {label}: none, no system's {label} is known exactly."
        top = getattr(self.row(names[0]), key)
        sentence = f"Best {label}: {_joined([TITLES[name] for name in names])}, {self._words(key, top)}"
        if key == "p_goal":
            sentence += self._bold_words(names)
        contenders = self.bounded_contenders.get(key)
        if contenders:
            sentence += f" (known only by a bound, {_joined([TITLES[name] for name in contenders])} may be as good)"
        return sentence + self._ascendra_words(key, label, names) + "."

    def answer_sentence(self) -> str:
        """The best system in plain words: by P(goal), and by expected profit
        where another system is best by it; then how Ascendra compares."""
        n = len(self.strategies)
        compared = f"Of the {n} systems compared" if n > 1 else "Of the one system compared"
        goal, profit = (self.best.get(key) or [] for key in ("p_goal", "expected_profit"))
        if not goal:
            return f"{compared}, none has an exact chance of reaching the goal."
        reach = agree(len(goal), "reaches", "reach")
        sentence = f"{compared}, {self._names(goal)} {reach} the goal most often ({self._value(goal, 'p_goal')}"
        if "bold" in goal and self.bold_is_best and not self.la_partage:
            sentence += ": no strategy does better on a wheel that favours the house"
        sentence += ")" + self._held_back(goal)
        if profit and profit != goal:
            has = agree(len(profit), "has", "have")
            sentence += (
                f", and {self._names(profit)} {has} the best expected profit ({self._value(profit, 'expected_profit')})"
            )
        elif profit:
            has = agree(len(profit), "has", "have")
            sentence += f" and {has} the best expected profit ({self._value(profit, 'expected_profit')})"
        ours = self._ascendra_answer(goal, profit)
        return f"{sentence}.{' ' + ours if ours else ''}"

    def _names(self, names: list[str]) -> str:
        return _joined([TITLES[name] for name in names])

    def _value(self, names: list[str], key: str) -> str:
        return self._words(key, getattr(self.row(names[0]), key))

    def _ascendra_answer(self, goal: list[str], profit: list[str]) -> str:
        """How Ascendra compares with the best by each, where it is not the best itself."""
        ours = self.row("ascendra")
        if ours is None:
            return ""
        clauses, unknown = [], []
        for key, best_names in (("p_goal", goal), ("expected_profit", profit)):
            if not best_names or "ascendra" in best_names:
                continue
            value, short = getattr(ours, key), self.ascendra_short_of_best[key]
            if value is None:
                unknown.append("chance of reaching the goal" if key == "p_goal" else "expected profit")
            elif key == "p_goal":
                clauses.append(
                    f"reaches it {self._words(key, value)} of the time, {points(100 * short, 2)} points short"
                )
            else:
                clauses.append(f"expects {money4(self.currency, value)} a session, {money4(self.currency, short)} less")
        words = [f"Ascendra {', and '.join(clauses)}."] if clauses else []
        if unknown:
            words.append(f"Ascendra's {' and '.join(unknown)} {agree(len(unknown), 'is', 'are')} not known exactly.")
        return " ".join(words)

    def _words(self, key: str, value: float) -> str:
        if key == "expected_profit":
            return money4(self.currency, value)
        return exact_percent(100 * value)

    def _bold_words(self, names: list[str]) -> str:
        if "bold" in names:
            return f" ({BOLD_STANDING})" if self.bold_is_best and not self.la_partage else ""
        return self._held_back(names)

    def _held_back(self, names: list[str]) -> str:
        """Bold play's P(goal) where the table limit holds it below the best."""
        bold = self.row("bold")
        if "bold" in names or bold is None or bold.p_goal is None or self.bold_is_best:
            return ""
        return f"; bold play, held back here by the table limit, {self._words('p_goal', bold.p_goal)}"

    def _ascendra_words(self, key: str, label: str, names: list[str]) -> str:
        ours = self.row("ascendra")
        if ours is None or "ascendra" in names:
            return ""
        if ours.not_computed is not None or getattr(ours, key) is None:
            return f"; Ascendra's {label} is not known exactly"
        short = self.ascendra_short_of_best[key]
        if key == "expected_profit":
            gap = f"{money4(self.currency, short)} less"
        else:
            gap = f"{points(100 * short, 2)} points short"
        return f"; Ascendra {self._words(key, getattr(ours, key))}, {gap}"

    def rules(self) -> str:
        c = self.currency
        parts = [f"{self.wheel}-zero wheel"]
        if self.live:
            parts.append(f"table limit {stake_money(c, self.max_stake)}")
            if self.la_partage:
                parts.append(options.la_partage_words(self.wheel))
        return ", ".join(parts)

    def table_rows(self) -> list[list[str]]:
        c = self.currency
        rows = [["system", "P(goal)", "P(profit)", "exp. profit", "sd of profit", "exp. bets", "exp. wagered"]]
        for line in self.strategies:
            if line.not_computed is not None:
                rows.append([TITLES[line.name]])
                continue
            b = line.bounds
            profit, sd, wagered = (
                size_cell(getattr(line, key), b, key, lambda value: money4(c, value), c)
                for key in ("expected_profit", "sd_profit", "expected_wagered")
            )
            rows.append(
                [
                    TITLES[line.name],
                    shown_percent(line.p_goal, b, "p_goal", 100),
                    shown_percent(line.p_profit, b, "p_profit", 100),
                    profit,
                    sd,
                    shown(line.expected_bets, b, "expected_bets"),
                    wagered,
                ]
            )
        return rows

    def text_lines(self):
        rows = self.table_rows()
        widths = [max(len(row[i]) for row in rows if len(row) > i) for i in range(len(rows[0]))]
        for block, columns in enumerate(_blocks(widths)):
            for row, line in zip(rows, [None, *self.strategies]):
                if line is not None and line.not_computed is not None:
                    if block == 0:  # its reason once, in the first block
                        yield from _wrapped(f"{row[0]:<{widths[0]}}  not computed: {line.not_computed}", widths[0] + 4)
                    continue
                cells = [f"{row[0]:<{widths[0]}}", *(f"{row[i]:>{widths[i]}}" for i in columns)]
                yield "  " + " ".join(cells)
        if any(line.bounds for line in self.strategies):
            yield "  (a figure the exact walk gives only as a bound: below x, or ±x: at most x in size)"
        for note in self.notes():
            yield from _wrapped(note, 1)
        yield from textwrap.wrap(self.summary(), WIDTH)
        if self.csv is not None:
            yield f"CSV: {self.csv.resolve()}"
        yield from outputs.not_written_lines(self.files_not_written)

    def notes(self) -> list[str]:
        c = self.currency
        limit = " or the table limit" if self.live else ""
        others = "Every other system" if "ascendra" in self.systems else "Every system"
        notes = [
            f"(exact, {self.rules()}. {others} stops as soon as the goal is reached or its next stake would "
            f"pass the floor{limit}."
        ]
        if "ascendra" in self.systems:
            notes[0] += (
                f" Ascendra's own sessions play past the goal: they stop only after {wins_in_a_row(self.stop)} "
                f"or when the next stake would pass the floor{limit}."
            )
        notes[0] += ")"
        if self.quit_at_goal:
            notes.append(
                "(Ascendra, quitting at goal: the module's stakes, but the player stops as soon as the balance "
                "reaches the goal, a way of playing that the module's own sessions do not follow.)"
            )
        words = "(The systems other than Ascendra's stake whole base units (the base unit rounded to cents) on "
        words += f"the amounts as typed: {stake_money(c, 0.1)} is a tenth, not the float nearest it."
        if "labouchere" in self.systems:
            words += f" Labouchère's line: {', '.join(map(str, self.line))} units."
        if self.la_partage:
            zero = "a zero" if self.wheel == "single" else "the 0, never 00,"
            words += (
                f" Under la partage {zero} gives back half the stake rounded to cents, as the table pays it, and "
                "every progression counts it as a loss but Labouchère's and Oscar's grind, which leave their "
                "line and series as they were."
            )
        notes.append(words + ")")
        return notes


def _blocks(widths: list[int]) -> list[list[int]]:
    """The figure columns, in order, in as few blocks as keep each block's
    lines, the system's column beside them, within the text's width (one
    block on the usual amounts; figures of billions take two)."""
    blocks: list[list[int]] = [[]]
    used = 2 + widths[0]
    for column in range(1, len(widths)):
        if blocks[-1] and used + 1 + widths[column] > WIDTH:
            blocks.append([])
            used = 2 + widths[0]
        blocks[-1].append(column)
        used += 1 + widths[column]
    return blocks


def _joined(words: list[str]) -> str:
    return words[0] if len(words) == 1 else f"{', '.join(words[:-1])} and {words[-1]}"


def _wrapped(text: str, indent: int):
    """`text` wrapped at the text's width, two spaces in, its later lines `indent` further."""
    return textwrap.wrap(text, WIDTH, initial_indent="  ", subsequent_indent=" " * (2 + indent))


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


def chosen_systems(args) -> tuple[tuple[str, ...], bool]:
    """The systems to compare, in the order shown, and whether --systems named them."""
    named = args.systems is not None
    names = set(args.systems if named else systems.NAMES)
    if args.quit_at_goal:
        names.add("ascendra-quit")
    return tuple(name for name in systems.NAMES if name in names), named


def first_stake_reason(name: str, args, stop: int) -> str | None:
    """Why `name` places no bet at all on these amounts: its first stake
    above the loss limit (live: the limit rounded to cents) or the table
    limit; else None."""
    units = systems.first_stake(systems.system(name, stop=stop, line=args.line))
    if units is None:
        return None
    c = args.currency
    stake = decimal_value(round(args.base_unit, 2)) * units
    max_loss = round(args.max_loss, 2) if args.live else args.max_loss
    first = f"its first stake {stake_money(c, stake)}"
    if stake > decimal_value(max_loss):
        return f"{first} is more than the loss limit {stake_money(c, max_loss)}: no bet is placed"
    if args.live and stake > decimal_value(args.max_stake):
        return f"{first} is above the table limit {stake_money(c, args.max_stake)}: no bet is placed"
    return None


def check_systems(args, stop: int) -> dict[str, str]:
    """A system named in --systems that places no bet is a usage error; in
    the default list its line says why instead. The reasons, by system."""
    names, named = chosen_systems(args)
    reasons = {name: reason for name in names if (reason := first_stake_reason(name, args, stop)) is not None}
    if named and reasons:
        name, reason = next(iter(reasons.items()))
        raise UsageError(f"--systems {name}: {reason}")
    return reasons


def table_rules(args) -> Rules:
    zeros = args.wheel.zeros
    if not args.live:
        return Rules(zeros=zeros)
    return Rules(zeros=zeros, la_partage=args.la_partage, live=True, max_stake=args.max_stake)


def run(args):
    options.check_amounts(args)
    check_live_options(args)
    option, stop = options.form_choice(None, args, None) if args.appdata is None else _saved_choice(args)
    no_bet = check_systems(args, stop)
    if args.csv is not None:
        outputs.check_file(args.csv, "CSV")
    progress = progress_for(args)
    for text in textwrap.wrap(f"Amounts: {amounts_line(args)}; Ascendra stops after {wins_in_a_row(stop)}", WIDTH):
        yield Note(text)
    note = options.staking_note(args.currency, args.base_unit)
    if note:
        yield Note(f"  ({note})")
    names, _ = chosen_systems(args)
    line = args.line or systems.DEFAULT_LINE

    def report(name: str, done: int, expected: int) -> None:
        progress.show(f"exact comparison, {TITLES[name]}: {done:,} of about {expected:,} states walked")

    amounts = (args.base_unit, args.initial_balance, args.goal, args.max_loss)
    try:
        walked = compare_systems(
            [name for name in names if name not in no_bet],
            amounts,
            table_rules(args),
            stop=stop,
            line=line,
            progress=report,
        )
    finally:
        progress.finish()
    computed = {s.name: Line(s.name, *(getattr(s, key) for key in FIGURES), dict(s.bounds), s.reason) for s in walked}
    rows = [computed.get(name) or Line(name, *[None] * len(FIGURES), {}, no_bet[name]) for name in names]
    result = compare_result(args, stop, names, line, rows)
    if args.csv is not None:
        writes = outputs.Writes()
        result.csv = writes.attempt(args.csv, write_csv, args.csv, *csv_table(rows))
        result.files_not_written = writes.not_written
    yield result


def compare_result(args, stop: int, names, line, rows: list[Line]) -> CompareResult:
    ranked = {key: best(rows, key) for key in OBJECTIVES}
    ours, bold = (next((row for row in rows if row.name == name), None) for name in ("ascendra", "bold"))
    both = ours is not None and bold is not None and ours.p_goal is not None and bold.p_goal is not None
    return CompareResult(
        base_unit=args.base_unit,
        initial_balance=args.initial_balance,
        goal=args.goal,
        max_loss=args.max_loss,
        stop=stop,
        wheel=options.wheel_name(Wheel(zeros=args.wheel.zeros)),
        live=args.live,
        max_stake=args.max_stake,
        la_partage=args.la_partage,
        la_partage_on=options.la_partage_on(options.wheel_name(args.wheel), args.la_partage),
        systems=list(names),
        line=list(line),
        quit_at_goal="ascendra-quit" in names,
        strategies=rows,
        best={key: found for key, (found, _) in ranked.items()},
        ascendra_short_of_best={key: _short_of(ours, rows, found, key) for key, (found, _) in ranked.items()},
        points_short_of_bold=100 * (bold.p_goal - ours.p_goal) if both else None,
        share_of_bold=(ours.p_goal / bold.p_goal if bold.p_goal > 0 else 0.0) if both else None,
        bold_is_best=_bold_is_best(args),
        bounded_contenders={key: contenders for key, (_, contenders) in ranked.items() if contenders},
        currency=args.currency,
    )


def _short_of(ours: Line | None, rows: list[Line], found: list[str], key: str) -> float | None:
    """The best figure less Ascendra's, when both are known (0 when Ascendra's is the best)."""
    if ours is None or not found or getattr(ours, key) is None:
        return None
    top = getattr(next(row for row in rows if row.name == found[0]), key)
    return max(0.0, top - getattr(ours, key))


def csv_table(rows: list[Line]):
    header = ("strategy", *FIGURES, "bounds", "not_computed")
    return header, [
        (
            r.name,
            *("" if getattr(r, key) is None else repr(getattr(r, key)) for key in FIGURES),
            "; ".join(f"{key} < {bound!r}" for key, bound in r.bounds.items()),
            r.not_computed,
        )
        for r in rows
    ]


def _bold_is_best(args) -> bool:
    """Bold play is the most any strategy reaches the goal with, unless the
    table limit can end it: a bold stake is at most half of goal + loss limit."""
    return not args.live or 2 * args.max_stake >= args.goal + args.max_loss


def _saved_choice(args):
    form = host_session.FormFile(args.appdata)
    return options.form_choice(form.saved_form(), args, form.path)
