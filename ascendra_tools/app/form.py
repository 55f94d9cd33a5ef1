"""The page's form: every setting a field labelled with its option's words,
each checked by the command line itself (its option parsed by the command's
own parser, so with the same type function and the same message), then the
settings turned into each part's command line and parsed by that command's
parser, and checked together by the parts' own checks."""

from __future__ import annotations

import dataclasses
import functools
from types import SimpleNamespace

from ascendra_tools.cli import options
from ascendra_tools.cli.commands import report
from ascendra_tools.cli.commands.compare import TITLES
from ascendra_tools.cli.errors import UsageError
from ascendra_tools.cli.page import Markup, element, esc
from ascendra_tools.host.session import OPTION_TEXTS

PARTS = tuple(report.PARTS)  # odds, compare, sweep, season


@dataclasses.dataclass(frozen=True)
class Field:
    """One setting: its key in the page's settings, its option, the words
    the page labels it with, and the commands that take the option (the
    first of them checks it alone)."""

    name: str
    option: str
    label: str
    group: str
    commands: tuple[str, ...]
    default: str | bool = ""  # as the page starts
    kind: str = "text"  # "text", "check" (a flag) or "choice"
    choices: tuple[str, ...] = ()
    optional: bool = False  # empty: the option is not given
    live: bool = False  # a live-table rule: given only with live-table rules on
    mode: str = "decimal"  # the keyboard a phone shows for it


ALL = ("report", *PARTS)
PLAYED = ("report", "odds", "compare", "season")  # the commands that play the strategy's own settings
TABLE = ("odds", "compare", "sweep", "report")
SEASON = ("season", "report")
D = options.DEFAULTS
FIELDS = (
    Field("base_unit", "--base-unit", "base unit", "amounts", PLAYED, str(D["base_unit"])),
    Field("initial_balance", "--initial-balance", "initial balance", "amounts", ALL, str(D["initial_balance"])),
    Field("goal", "--goal", "goal", "amounts", ALL, str(D["goal"]), mode="text"),  # it may be below 0
    Field("max_loss", "--max-loss", "loss limit", "amounts", ALL, str(D["max_loss"])),
    Field("currency", "--currency", "currency sign", "amounts", ALL, D["currency"], mode="text"),
    Field("option", "--option", "bet option", "strategy", PLAYED, D["option"], "choice", OPTION_TEXTS),
    Field("stop", "--stop", "stop count", "strategy", PLAYED, str(D["stop"]), mode="numeric"),
    Field("live", "--live", "live-table rules", "table", TABLE, False, "check"),
    Field("max_stake", "--max-stake", "table limit", "table", TABLE, str(D["max_stake"]), live=True),
    # La partage is the 0's alone: on a double-zero wheel 00 loses the whole stake.
    Field(
        "la_partage",
        "--la-partage",
        "la partage (half back on 0, none on 00)",
        "table",
        TABLE,
        False,
        "check",
        live=True,
    ),
    Field("wheel", "--wheel", "wheel", "table", TABLE, "single", "choice", tuple(options.WHEELS), live=True),
    Field("sessions", "--sessions", "sessions", "season", SEASON, str(options.SESSIONS), mode="numeric"),
    Field("bankroll", "--bankroll", "bankroll", "season", SEASON, optional=True),
    Field("season_goal", "--season-goal", "season goal", "season", SEASON, optional=True),
    Field("hours", "--hours", "hours", "season", SEASON, optional=True),
    Field("spin_seconds", "--spin-seconds", "seconds a spin", "season", ("season", "odds", "report"), "0"),
    Field("system", "--system", "season's system", "season", SEASON, "ascendra", "choice", options.SYSTEM_NAMES),
    Field("seed", "--seed", "seed", "run", ("report", "odds", "sweep", "season"), optional=True, mode="numeric"),
)
BY_NAME = {field.name: field for field in FIELDS}
GROUPS = {
    "amounts": "Amounts",
    "strategy": "The strategy",
    "table": "The table",
    "season": "The season",
    "systems": "Systems to compare",
    "run": "The run",
}
# Where a message of the whole form goes: a check across settings that names none of them.
FORM = "form"


@dataclasses.dataclass(frozen=True)
class System:
    """A box of the systems field: a system the comparison can show."""

    name: str
    title: str


def systems() -> tuple[System, ...]:
    """One box per system compare prices, in its order, each checked as the page starts."""
    return tuple(System(name, title) for name, title in TITLES.items())


def compare_argv(chosen: set[str]) -> list[str]:
    """Compare's --systems for the boxes checked; none when every one is: the
    default list, whose systems that place no bet say so on their lines
    rather than stopping the form."""
    if chosen >= TITLES.keys():
        return []
    return [f"--systems={','.join(name for name in TITLES if name in chosen)}"]


@dataclasses.dataclass
class Settings:
    """The page's settings, checked: each command's arguments, as parsed by
    its own parser, and the report's."""

    parts: dict[str, SimpleNamespace]
    report: SimpleNamespace
    option: str
    stop: int
    key: dict[str, tuple[str, ...]]  # each part's command line: equal ones give equal figures


class Invalid(Exception):
    """args = ({field name or FORM: message},)."""


def values_of(settings: object) -> dict[str, object]:
    """The page's settings as the form sends them ({name: text, or true or
    false for a box, and "systems": [names]}), every field there with its
    default where the page left it out; a value of the wrong kind is refused."""
    if not isinstance(settings, dict):
        raise Invalid({FORM: "the settings are not an object"})
    values: dict[str, object] = {}
    for field in FIELDS:
        value = settings.get(field.name, field.default)
        if not isinstance(value, bool if field.kind == "check" else str):
            raise Invalid({field.name: f"{field.label}: not a {'box' if field.kind == 'check' else 'text'}"})
        values[field.name] = value
    chosen = settings.get("systems", list(TITLES))
    known = {system.name for system in systems()}
    if not isinstance(chosen, list) or not all(isinstance(name, str) and name in known for name in chosen):
        raise Invalid({"systems": f"systems: a list of names among {', '.join(sorted(known))}"})
    values["systems"] = set(chosen)
    return values


def _given(field: Field, values: dict) -> bool:
    value = values[field.name]
    if field.live and not values["live"]:
        return False
    if field.kind == "check":
        return bool(value)
    return not (field.optional and not value.strip())


def _argument(field: Field, values: dict) -> list[str]:
    # OPTION=VALUE: a value that starts with "-" is still the option's value.
    return [field.option] if field.kind == "check" else [f"{field.option}={values[field.name]}"]


def field_errors(values: dict) -> dict[str, str]:
    """Each field given, parsed alone by the first command that takes it:
    its message, without argparse's "argument --option: ", by field."""
    errors = {}
    for field in FIELDS:
        if field.kind == "check" or not _given(field, values):
            continue
        try:
            _parse([field.commands[0], *_argument(field, values)])
        except UsageError as error:
            errors[field.name] = str(error).removeprefix(f"argument {field.option}: ")
    return errors


@functools.cache
def _parser(command: str):
    # One parser a command for every page, made once: only the worker thread parses.
    from ascendra_tools.cli.main import build_parser

    return build_parser(command)


def _parse(argv: list[str]) -> SimpleNamespace:
    return _parser(argv[0]).parse_args(argv)


def command_line(command: str, values: dict, *, full: bool) -> list[str]:
    """A command's arguments for the page's settings; `full`: with the
    module's estimates and the checks on the virtual table, as the command
    runs by default, else without the checks (the estimates are left out
    apart, in `checked`)."""
    argv = [command, "--progress=never"]
    for field in FIELDS:
        if command in field.commands and _given(field, values):
            argv += _argument(field, values)
    if command == "sweep":
        # The report's grid around the base unit and stop count (already checked by their own types).
        base_units, stops = report.sweep_grid(options.amount(values["base_unit"]), int(values["stop"]))
        argv += [f"--base-units={','.join(map(repr, base_units))}", f"--stops={','.join(map(str, stops))}"]
    if command == "compare":
        argv += compare_argv(values["systems"])
    if not full and (command == "season" or command == "odds" and values["live"]):
        argv.append("--check=0")  # odds takes --check only with live-table rules
    return argv


def checked(settings: object, *, full: bool) -> Settings:
    """The page's settings as each part's arguments, every field and then
    every part checked as the command line checks them, or Invalid with the
    message of each field that is wrong (a check across fields beside the
    field it names first)."""
    values = values_of(settings)
    errors = field_errors(values)
    if errors:
        raise Invalid(errors)
    try:
        key = {name: tuple(command_line(name, values, full=full)) for name in PARTS}
        parts = {name: _parse(list(argv)) for name, argv in key.items()}
        for name in ("odds", "sweep"):
            parts[name].estimate = full
        parts["odds"].drawings = True
        report.check_parts(parts)
        args = _parse(command_line("report", values, full=full))
    except UsageError as error:
        raise Invalid({named_field(str(error)): str(error)}) from None
    option, stop = report.choice(args)
    return Settings(parts, args, option, stop, key)


# The words a check across settings names one by, beside each field's label and option.
NAMES = {"the target balance": "goal", "the loss floor": "max_loss", "the table's largest stake": "max_stake"}
NAMES |= {"the time budget": "hours", "--systems": "systems"}


def named_field(message: str) -> str:
    """The field a message names first ("the bankroll 10 is below one loss
    limit 50": the bankroll), by its label or its option; FORM if none."""
    names = dict(NAMES)
    for field in FIELDS:
        names[f"the {field.label}"] = names[field.option] = field.name
    found = [(message.find(words), -len(words), name) for words, name in names.items() if words in message]
    return min(found)[2] if found else FORM


# -- the form's HTML ---------------------------------------------------------------


def form_html() -> Markup:
    """The form: a fieldset per group, each field with its label in the
    option's words, the option itself, and a place for its message."""
    groups = []
    for group, legend in GROUPS.items():
        if group == "systems":
            groups.append(_systems_html(legend))
            continue
        fields = [_field_html(field) for field in FIELDS if field.group == group]
        if group == "table":  # the rules a live table adds: off without live-table rules (the page's script)
            rules = "<legend>with live-table rules</legend>" + "".join(fields[1:])
            fields = [fields[0], Markup(f'<fieldset class="live-only">{rules}</fieldset>')]
        groups.append(_fieldset(group, legend, fields))
    message = Markup(f'<p class="error" id="error-{FORM}" aria-live="polite"></p>')
    return Markup("\n".join([*groups, message]))


def _fieldset(group: str, legend: str, fields) -> Markup:
    return Markup(f'<fieldset class="group-{esc(group)}"><legend>{esc(legend)}</legend>{"".join(fields)}</fieldset>')


def _field_html(field: Field) -> Markup:
    ident = f"field-{field.name}"
    described = f'aria-describedby="error-{field.name}"'
    label = Markup(f'<label for="{ident}">{esc(field.label)} <code>{esc(field.option)}</code></label>')
    error = Markup(f'<p class="error" id="error-{field.name}" aria-live="polite"></p>')
    if field.kind == "check":
        checked = " checked" if field.default else ""
        box = f'<input type="checkbox" id="{ident}" name="{field.name}" {described}{checked}>'
        return Markup(f'<div class="field check">{box}{label}{error}</div>')
    if field.kind == "choice":
        choices = "".join(
            element("option", choice, value=choice, **({"selected": "selected"} if choice == field.default else {}))
            for choice in field.choices
        )
        control = f'<select id="{ident}" name="{field.name}" {described}>{choices}</select>'
    else:
        control = (
            f'<input type="text" id="{ident}" name="{field.name}" value="{esc(field.default)}" '
            f'inputmode="{field.mode}" autocomplete="off" spellcheck="false" {described}>'
        )
    optional = Markup('<span class="optional"> (optional)</span>') if field.optional else ""
    label = Markup(f'<label for="{ident}">{esc(field.label)}{optional} <code>{esc(field.option)}</code></label>')
    return Markup(f'<div class="field">{label}{control}{error}</div>')


def _systems_html(legend: str) -> Markup:
    boxes = []
    for system in systems():
        ident = f"system-{system.name}"
        boxes.append(
            f'<div class="field check"><input type="checkbox" id="{esc(ident)}" name="systems" '
            f'value="{esc(system.name)}" checked><label for="{esc(ident)}">{esc(system.title)}</label></div>'
        )
    error = '<p class="error" id="error-systems" aria-live="polite"></p>'
    return _fieldset("systems", legend, [Markup("".join(boxes) + error)])
