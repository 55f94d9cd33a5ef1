"""Argument types, the checks across arguments (and the reasons they give),
and the parent parsers that carry the options several commands share."""

from __future__ import annotations

import argparse
import math

from ascendra_tools.exact import Wheel, rules, systems
from ascendra_tools.exact.arithmetic import goal_by_arithmetic
from ascendra_tools.host.session import OPTION_KEY, OPTION_TEXTS, STOP_KEY

from .errors import UsageError
from .help_format import HelpFormatter
from .render import agree, money, stake_money, wins_in_a_row

# pathlib comes with urllib.parse and ipaddress, which cost a command that
# touches no file a fifth of an interpreter's start-up: it is imported where a
# path is made, and here for the annotations alone (TYPE_CHECKING as typing
# has it, without importing typing, which costs as much).
TYPE_CHECKING = False
if TYPE_CHECKING:
    import pathlib

REPETITION = 10000  # simulated sessions behind every success percentage

SESSIONS = 30  # in a season, by default
# Seasons played on the virtual table by default, and the most sessions that default plays in all.
CHECK_SEASONS = 200
CHECK_SESSIONS = 10_000
# When the exact figures are not computed, the played seasons stand in for them: this many, or as
# many as this many seconds of play allow.
ESTIMATE_SEASONS = 2_000
ESTIMATE_SECONDS = 20.0

DEFAULTS = {
    "casino": "Demo Casino",
    "table": "Virtual Table 1",
    "currency": "$",
    "base_unit": 5,
    "initial_balance": 100,
    "goal": 10,
    "max_loss": 50,
    "stop": 3,
    "option": "Ascendra on Red",
    "to": "player@ascendra.test",
    "version": "demo",
    "candidates": (0.1, 0.5, 1, 2, 5, 10),
    "max_stake": 500,
    "out": "ascendra-demo",  # argparse makes a string default a path by the type
}

# Short names accepted for the six options, beside the texts themselves.
OPTION_NAMES = {
    "red": "Ascendra on Red",
    "black": "Ascendra on Black",
    "even": "Ascendra on Even",
    "odd": "Ascendra on Odd",
    "1-18": "Ascendra on 1-18",
    "low": "Ascendra on 1-18",
    "19-36": "Ascendra on 19-36",
    "high": "Ascendra on 19-36",
}


# -- argument types ---------------------------------------------------------------


# The amounts the tool computes exactly: the engine, and the module's own
# fast path, carry an amount below 2**46 in magnitude, where a float's
# rounding to cents is exact and an int mixed with floats stays exact. The
# module itself takes any number (beyond this it goes on with Python's own
# arithmetic); the limit is the tool's, on what it is given.
AMOUNT_LIMIT = 2**46
LIMIT_TEXT = f"2**46 = {AMOUNT_LIMIT:,}"


def within_limit(value, what: str) -> None:
    if not abs(value) < AMOUNT_LIMIT:
        raise UsageError(f"{what} {value:,} is beyond the amounts the tool computes exactly (below {LIMIT_TEXT})")


def amount(text: str) -> int | float:
    """An amount as the host passes it: an int when written as one, else a
    float (-0.0 is 0.0); below AMOUNT_LIMIT in magnitude."""
    try:
        value = int(text)
    except ValueError:
        try:
            value = float(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"not a number: {text!r}") from None
        if not math.isfinite(value):
            raise argparse.ArgumentTypeError(f"not a finite number: {text!r}") from None
        value += 0.0  # -0.0 + 0.0 is 0.0: a zero has one sign here
    if not abs(value) < AMOUNT_LIMIT:
        raise argparse.ArgumentTypeError(
            f"{text} is beyond the amounts the tool computes exactly (below {LIMIT_TEXT} in magnitude)"
        )
    return value


# A currency sign is a few characters ("$", "CHF", "EUR "); every amount the
# tool writes carries it, so a longer text only multiplies its output.
CURRENCY_LENGTH = 16


def currency_sign(text: str) -> str:
    if len(text) > CURRENCY_LENGTH:
        raise argparse.ArgumentTypeError(
            f"a currency sign of at most {CURRENCY_LENGTH} characters, not {len(text):,}: {text[:20]!r}..."
        )
    return text


def whole_number(minimum: int):
    def parse(text: str) -> int:
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
        if value < minimum:
            raise argparse.ArgumentTypeError(f"must be at least {minimum}: {text!r}")
        return value

    parse.__name__ = "whole number"
    return parse


def option_text(text: str) -> str:
    """A bet option by its short name or its menu text, in any case."""
    folded = text.strip().casefold()
    for option in OPTION_TEXTS:
        if option.casefold() == folded:
            return option
    try:
        return OPTION_NAMES[folded]
    except KeyError:
        choices = ", ".join(sorted(set(OPTION_NAMES)))
        raise argparse.ArgumentTypeError(
            f"unknown bet option {text!r} (one of {choices}, or an option text such as 'Ascendra on Red')"
        ) from None


def candidate_list(text: str) -> tuple[int | float, ...]:
    values = tuple(amount(part.strip()) for part in text.split(",") if part.strip())
    if not values:
        raise argparse.ArgumentTypeError("no base units given")
    return values


MOST_VALUES = 1000  # in one range of base units or stop counts


def number_list(kind):
    """A list of numbers, comma-separated ("1,2,5"), or a range START:STOP[:STEP]
    with STOP included ("1:12", "0.5:10:0.5")."""

    def parse(text: str) -> tuple:
        text = text.strip()
        if ":" in text:
            parts = [kind(part.strip()) for part in text.split(":")]
            if len(parts) not in (2, 3):
                raise argparse.ArgumentTypeError(f"a range is START:STOP or START:STOP:STEP, not {text!r}")
            start, stop, step = (*parts, 1) if len(parts) == 2 else parts
            if step <= 0 or stop < start:
                raise argparse.ArgumentTypeError(f"an empty range: {text!r}")
            try:
                span = (stop - start) / step + 1e-9  # infinite for a step too small for a float
            except OverflowError:  # whole numbers beyond a float's range
                span = math.inf
            if not span < MOST_VALUES:
                raise argparse.ArgumentTypeError(f"more than {MOST_VALUES} values in {text!r}")
            count = int(span) + 1
            # Each value from the start, not by adding steps, so that 0.1 steps stay 0.3, not 0.30000000000000004.
            values = tuple(
                kind(repr(round(start + i * step, 10)))
                if isinstance(step, float) or isinstance(start, float)
                else start + i * step
                for i in range(count)
            )
        else:
            values = tuple(kind(part.strip()) for part in text.split(",") if part.strip())
        if not values:
            raise argparse.ArgumentTypeError("no values given")
        return values

    parse.__name__ = "list"
    return parse


def seconds(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {text!r}") from None
    if not 0 <= value <= 60:
        raise argparse.ArgumentTypeError(f"must be between 0 and 60 seconds: {text!r}")
    return float(value)


WHEELS = {"single": Wheel(zeros=1), "double": Wheel(zeros=2)}


def wheel(text: str) -> Wheel:
    """A wheel by its name, in any case: single zero (37 pockets) or double zero (38)."""
    try:
        return WHEELS[text.strip().casefold()]
    except KeyError:
        raise argparse.ArgumentTypeError(f"invalid choice: {text!r} (choose from 'single', 'double')") from None


def wheel_name(wheel: Wheel) -> str:
    return "single" if wheel.zeros == 1 else "double"


SYSTEM_NAMES = systems.NAMES  # the betting systems by name, in display order


def system_name(text: str) -> str:
    """A betting system by its name (`exact.systems.NAMES`), in any case."""
    name = text.strip().casefold()
    if name not in SYSTEM_NAMES:
        raise argparse.ArgumentTypeError(f"unknown system {text!r} (choose from {', '.join(SYSTEM_NAMES)})")
    return name


def system_line(text: str) -> tuple[int, ...]:
    """A Labouchere line, "1,2,3": 1 to LINE_LIMIT positive whole numbers."""
    try:
        return systems.parse_line(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def systems_help() -> str:
    """Every system's name and rules, for a help text."""
    return "; ".join(f"{name}: {systems.RULES[name]}" for name in systems.NAMES)


def file_path(text: str) -> pathlib.Path:
    """The type of an argument naming a file."""
    import pathlib

    return pathlib.Path(text)


def existing_folder(text: str) -> pathlib.Path:
    path = file_path(text)
    if not path.is_dir():
        # The true reason: a file named where a folder was meant is no missing folder.
        why = "no such folder" if not path.exists() else "a file, not a folder" if path.is_file() else "not a folder"
        raise argparse.ArgumentTypeError(f"{why}: {text}")
    return path


# -- checks across arguments -----------------------------------------------------


def check_base_unit(base_unit, what: str = "the base unit") -> None:
    if base_unit <= 0:
        raise UsageError(f"{what} must be more than 0, not {base_unit}")
    if round(base_unit, 2) <= 0:
        raise UsageError(f"{what} {base_unit} rounds to 0.00: no stake could be placed")


def staking_note(currency: str, base_unit) -> str | None:
    """How a base unit with more than two places is staked: the strategy
    stakes it rounded to cents, in the simulator and at the table alike."""
    stake = round(base_unit, 2)
    if stake == base_unit:
        return None
    return f"the base unit {stake_money(currency, base_unit)} is staked as {money(currency, stake)} (rounded to cents)"


def unreachable(base_unit, initial_balance, goal, max_loss, stop: int, currency: str = "$") -> str | None:
    """Why no session with these amounts can end with the goal reached (the
    simulator's books, `goal_by_arithmetic`), or None when one may: no bet
    is placed when the first stake is more than the loss limit, and the
    best session is a first run of `stop` wins."""
    if goal_by_arithmetic(base_unit, initial_balance, goal, max_loss, stop) != 0:
        return None
    first = rules.Stakes(base_unit)[0]
    if first > max_loss:
        return (
            f"the first stake {stake_money(currency, first)} is more than the loss limit "
            f"{money(currency, max_loss)}: no bet is placed, so the profit stays 0 < goal "
            f"{money(currency, goal)}"
        )
    best = rules.run_winnings(base_unit, stop, goal)
    if best is None:  # out of reach by the books' roundings alone: said by the exact figure
        return None
    return (
        f"{wins_in_a_row(stop)} from {stake_money(currency, first)} {agree(stop, 'makes', 'make')} at most "
        f"{money(currency, best)} < goal {money(currency, goal)}"
    )


def check_amounts(args, *, base_unit: bool = True) -> None:
    """The amounts a session is defined for. A negative goal (success is
    ending above a balance below the start) and a loss limit above the
    initial balance (a floor below zero) are the simulator's as much as any."""
    if base_unit:
        check_base_unit(args.base_unit)
    if args.initial_balance <= 0:
        raise UsageError(f"the initial balance must be more than 0, not {args.initial_balance}")
    if args.max_loss < 0:
        raise UsageError(f"the loss limit cannot be negative: {args.max_loss}")
    if -0.005 < args.goal < 0 and round(args.goal, 2) == 0:
        # Live play rounds the goal to cents: to -0.0, which no exact path carries.
        raise UsageError(f"the goal {args.goal} rounds to -0.00: give 0, or a goal of at most -0.01")
    within_limit(args.initial_balance + args.goal, "the target balance (initial balance + goal)")
    within_limit(args.initial_balance - args.max_loss, "the loss floor (initial balance - loss limit)")


def check_line(names, line) -> None:
    """--line is Labouchere's: a usage error unless it is among `names`."""
    if line is not None and "labouchere" not in names:
        raise UsageError("--line is the Labouchere line: give it with the labouchere system")


def check_first_stake(system, base_unit, max_loss, currency: str = "$") -> None:
    """A system whose first stake is above the loss limit places no bet: a
    usage error naming it, the amounts read as typed."""
    from ascendra_tools.exact.walk import decimal_value

    units = systems.first_stake(system)
    if units is None:
        return
    stake = units * decimal_value(round(base_unit, 2))
    if stake > decimal_value(max_loss):
        raise UsageError(
            f"{system.name}'s first stake {money(currency, stake)} is more than the loss limit "
            f"{money(currency, max_loss)}: it places no bet"
        )


def check_system(args) -> None:
    """The system of `--system` and its `--line`, checked as a command checks
    a system it is given: the line only for Labouchere, the first stake
    within the loss limit (but for Ascendra's own, the default, whose
    sessions then place no bet, as the module's do, and its figures say so)."""
    name = args.system or "ascendra"
    check_line((name,), args.line)
    if name != "ascendra":
        # The first stake is the same at every stop count.
        check_first_stake(systems.system(name, stop=1, line=args.line), args.base_unit, args.max_loss, args.currency)


def chosen_system(args, stop: int):
    """The system of `--system` (Ascendra's own by default) with the stop
    count and `--line`."""
    return systems.system(args.system or "ascendra", stop=stop, line=args.line)


def form_choice(saved: dict | None, args, path) -> tuple[str, int]:
    """The bet option and stop-wins count: the command line's, else the
    user's saved form's, else the defaults."""
    option, stop = DEFAULTS["option"], DEFAULTS["stop"]
    if saved is not None:
        saved_option, saved_stop = saved.get(OPTION_KEY), saved.get(STOP_KEY)
        if args.option is None and saved_option is not None:
            if saved_option not in OPTION_TEXTS:
                raise UsageError(f"the form in {path} holds the bet option {saved_option!r}; give --option")
            option = saved_option
        if args.stop is None and saved_stop is not None:
            try:
                stop = int(saved_stop)
            except (TypeError, ValueError):
                stop = 0
            if stop < 1 or isinstance(saved_stop, bool):
                raise UsageError(f"the form in {path} holds the stop-wins count {saved_stop!r}; give --stop")
    if args.option is not None:
        option = args.option
    if args.stop is not None:
        stop = args.stop
    return option, stop


# -- parent parsers ---------------------------------------------------------------


def parent_parser() -> argparse.ArgumentParser:
    return argparse.ArgumentParser(add_help=False, formatter_class=HelpFormatter)


def amounts_parent(*, base_unit: bool = True) -> argparse.ArgumentParser:
    parser = parent_parser()
    group = parser.add_argument_group("amounts")
    d = DEFAULTS
    if base_unit:
        group.add_argument(
            "--base-unit",
            type=amount,
            default=d["base_unit"],
            metavar="AMOUNT",
            help=f"the stake unit; staked rounded to cents (default {d['base_unit']})",
        )
    group.add_argument(
        "--initial-balance",
        type=amount,
        default=d["initial_balance"],
        metavar="AMOUNT",
        help=f"the balance at the start (default {d['initial_balance']})",
    )
    group.add_argument(
        "--goal",
        type=amount,
        default=d["goal"],
        metavar="AMOUNT",
        help=f"the profit goal that counts as success; below 0, a loss of at most that much counts "
        f"(default {d['goal']})",
    )
    group.add_argument(
        "--max-loss",
        type=amount,
        default=d["max_loss"],
        metavar="AMOUNT",
        help=f"the loss limit; no stake is placed that could go below the initial balance minus "
        f"this, which may be below 0 (default {d['max_loss']})",
    )
    group.add_argument(
        "--currency",
        type=currency_sign,
        default=d["currency"],
        metavar="SIGN",
        help=f"currency sign written before amounts, at most {CURRENCY_LENGTH} characters (default {d['currency']})",
    )
    return parser


def form_parent() -> argparse.ArgumentParser:
    parser = parent_parser()
    group = parser.add_argument_group("the strategy's settings (the host's form)")
    names = ", ".join(sorted(OPTION_NAMES))
    group.add_argument(
        "--stop",
        type=whole_number(1),
        default=None,
        metavar="N",
        help=f"stop-wins count (default: the user's saved form, else {DEFAULTS['stop']})",
    )
    group.add_argument(
        "--option",
        type=option_text,
        default=None,
        metavar="BET",
        help=f"bet option, any case: {names}, or a menu text such as 'Ascendra on Red' "
        "(default: the user's saved form, else red)",
    )
    group.add_argument(
        "--appdata",
        type=existing_folder,
        default=None,
        metavar="DIR",
        help="an existing application-data folder holding Brellinor/form_data.txt (default: a "
        "private temporary one); its form file is only read: the module reads and empties a private copy",
    )
    return parser


def table_parent() -> argparse.ArgumentParser:
    parser = parent_parser()
    group = parser.add_argument_group("the table")
    group.add_argument("--casino", default=DEFAULTS["casino"], help=f"casino name (default {DEFAULTS['casino']!r})")
    group.add_argument("--table", default=DEFAULTS["table"], help=f"table name (default {DEFAULTS['table']!r})")
    return parser


def run_parent(*, json_output: bool = True, seed: bool = True) -> argparse.ArgumentParser:
    parser = parent_parser()
    group = parser.add_argument_group("the run")
    if seed:
        group.add_argument("--seed", type=int, default=None, metavar="N", help="makes the wheel repeatable")
    if json_output:
        group.add_argument("--json", action="store_true", help="print one JSON object instead of text")
    group.add_argument(
        "--progress",
        choices=("auto", "always", "never"),
        default="auto",
        metavar="WHEN",
        help="progress lines on stderr for long work: auto (only on a terminal, the default), always or never",
    )
    return parser


def live_table_parent(*, live: str | None = None, max_stake=DEFAULTS["max_stake"]) -> argparse.ArgumentParser:
    """The live table's rules; with `live`, the --live that asks for them
    (its help). `max_stake` None: the limit stays unset unless given, each
    command that takes it putting its own default in."""
    parser = parent_parser()
    group = parser.add_argument_group("the live table")
    if live is not None:
        group.add_argument("--live", action="store_true", help=live)
    group.add_argument(
        "--max-stake",
        type=amount,
        default=max_stake,
        metavar="AMOUNT",
        help=f"the table's largest even-money stake (default {DEFAULTS['max_stake']})",
    )
    group.add_argument("--la-partage", **la_partage_argument())
    group.add_argument("--wheel", **wheel_argument("single zero (37 pockets, the default) or double zero (38)"))
    return parser


def system_parent() -> argparse.ArgumentParser:
    parser = parent_parser()
    group = parser.add_argument_group("the betting system")
    group.add_argument(
        "--system",
        type=system_name,
        default=None,
        metavar="NAME",
        help=f"the betting system the season's sessions play (default ascendra, the module's own): {systems_help()}",
    )
    group.add_argument("--line", **line_argument())
    return parser


def season_parent() -> argparse.ArgumentParser:
    """The season's options, for `season` and `report`."""
    from ascendra_tools.exact.statistics import SMALLEST_SAMPLE  # the commands that take these import it anyway

    parser = parent_parser()
    group = parser.add_argument_group("the season")
    group.add_argument(
        "--sessions",
        type=whole_number(1),
        default=SESSIONS,
        metavar="N",
        help=f"sessions to play (default {SESSIONS})",
    )
    group.add_argument(
        "--bankroll",
        type=amount,
        default=None,
        metavar="AMOUNT",
        help="the money behind the season; a session starts only while it covers the loss limit, both read "
        "as typed (a bankroll of 0.3 covers a loss limit of 0.2 with 0.1 to spare) (default: unlimited, no ruin)",
    )
    group.add_argument(
        "--season-goal",
        type=amount,
        default=None,
        metavar="AMOUNT",
        help="quit once the season's total profit reaches this",
    )
    group.add_argument(
        "--hours",
        type=amount,
        default=None,
        metavar="H",
        help="quit once the time played reaches this many hours (each session is played to its end); "
        "hours and seconds are read as typed: 0.1 hours at 36 s a spin is 10 spins",
    )
    group.add_argument("--spin-seconds", **spin_seconds_argument("as for play (default 0: instant, so no hours pass)"))
    group.add_argument(
        "--check",
        type=whole_number(0),
        default=None,
        metavar="N",
        help="play N seasons on the virtual table and test every figure within 4 standard errors "
        f"(default {CHECK_SEASONS} seasons, fewer when that passes {CHECK_SESSIONS:,} sessions in all; 0: none); "
        f"fewer than {SMALLEST_SAMPLE} seasons judge nothing: a smoke check, each figure with its 95%% interval; "
        f"when the exact figures are not computed, at least {ESTIMATE_SEASONS:,} seasons (or "
        f"{ESTIMATE_SECONDS:g} s of them) give estimates instead",
    )
    return parser


def spin_seconds_argument(more: str) -> dict:
    """--spin-seconds: how long one spin takes, and what this command makes of it (`more`)."""
    return {
        "type": seconds,
        "default": 0.0,
        "metavar": "SECONDS",
        "help": f"how long one spin takes, 0 to 60, {more}",
    }


def line_argument() -> dict:
    """--line: the Labouchere line, its numbers checked by the type."""
    default = ",".join(map(str, systems.DEFAULT_LINE))
    return {
        "type": system_line,
        "default": None,
        "metavar": "N,N,...",
        "help": f"the Labouchere line, 1 to {systems.LINE_LIMIT} positive whole numbers of units (default {default})",
    }


def wheel_argument(help: str) -> dict:
    """--wheel: the value is the Wheel itself (its zero rule is plain; --la-partage adds it)."""
    return {"type": wheel, "default": WHEELS["single"], "metavar": "single|double", "help": help}


# La partage is the 0 pocket's: on a double-zero wheel 00 stays a plain loss.
DOUBLE_ZERO_LOSS = "00 loses the whole stake"


def la_partage_argument(before: str = "") -> dict:
    """--la-partage: the zero rule, said with where it applies (`before`)."""
    return {
        "action": "store_true",
        "help": f"{before}a 0 returns half an even-money stake, rounded to cents as the table pays it; "
        f"on a double-zero wheel only the 0 does ({DOUBLE_ZERO_LOSS})",
    }


def la_partage_on(wheel: str, la_partage: bool) -> str | None:
    """The JSON's la_partage_on: the pockets that give half the stake back,
    "0" on a single-zero wheel, "0 only" on a double-zero one (the wheel by
    its name, `wheel_name`); None without la partage."""
    if not la_partage:
        return None
    return "0" if wheel == "single" else "0 only"


def la_partage_words(wheel: str) -> str:
    """La partage in a line of the table's rules (the wheel by its name)."""
    return "la partage" if wheel == "single" else f"la partage on 0 only ({DOUBLE_ZERO_LOSS})"


def check_table(args) -> None:
    if args.max_stake <= 0:
        raise UsageError(f"the table's largest stake must be more than 0, not {args.max_stake}")


def check_live_rules(args) -> None:
    """--wheel and --la-partage change only the live table's rules."""
    if not args.live and (args.wheel.zeros != 1 or args.la_partage):
        raise UsageError(
            "--wheel and --la-partage are live-table rules: give --live (the simulator always plays a "
            "single-zero wheel with no la partage)"
        )


def live_wheel(args) -> Wheel:
    """The live table's wheel: --wheel with --la-partage's zero rule."""
    return Wheel(zeros=args.wheel.zeros, la_partage=args.la_partage)


def table_rules(args) -> rules.Rules:
    """The table a session is played at: the simulator's rules, or with
    --live the table's (--wheel, --la-partage, --max-stake)."""
    if not args.live:
        return rules.SIMULATOR
    return rules.Rules(zeros=args.wheel.zeros, la_partage=args.la_partage, live=True, max_stake=args.max_stake)
