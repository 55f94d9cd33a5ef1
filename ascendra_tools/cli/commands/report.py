"""`ascendra report`: one self-contained HTML page for one set of settings:
the answer in plain words first, then odds, compare, sweep and season, each
with its numbers and its picture. The page is made from the very sections
those commands yield, through the JSON conversion `--json` prints, so the
page and the JSON answer hold the same figures."""

from __future__ import annotations

import dataclasses
import pathlib
import textwrap
from functools import partial
from types import SimpleNamespace

from .. import errors, options, outputs
from ..errors import CommandFailed
from ..page import Figure, Markup, chart, details, document, element, esc, plain, preformatted, table, write_page
from ..render import (
    Drawings,
    Note,
    Section,
    add_json,
    agree,
    amounts_line,
    bound_places,
    count,
    exact_percent,
    money,
    money4,
    money_between,
    percent,
    percent_between,
    plural,
    possible,
    progress_for,
    shown,
    shown_money,
    shown_percent,
    size_cell,
    stake_money,
    text_only,
    wins_in_a_row,
)
from . import command_module
from .compare import TITLES as STRATEGY_TITLES
from .compare import CompareResult, chosen_systems, systems_argument
from .compare import check_live_options as check_compare_options
from .compare import check_systems as check_compare_systems
from .odds import Exact
from .odds import check_live_options as check_odds_options
from .season import QUANTILES, CheckSection, check_season_options, system_words
from .sweep import LABELS, SweepResult, cell_mark, cell_text
from .sweep import drawings as sweep_drawings

# The page words each figure with the renderer's function its command's text uses, bounds included: a figure
# known only by its bound is None in the JSON, and reads as that bound, untagged.

DESCRIPTION = (
    "Writes one self-contained HTML page (DIR/report.html: the pictures inline, nothing fetched) for one set "
    "of settings: the answer in plain words first (how many of 100 sessions reach the goal, the chance of "
    "ending a season ahead, the table and the time it assumes), then the exact odds of one session with its "
    "distribution, the comparison with every other betting system (--systems, --line as compare takes them), "
    "the sweep of base units x stop counts with its heat maps, and a season of sessions with its fan chart, "
    "each with its numbers. Every option reaches each part that takes it, which uses it as its own command does "
    "(--live and the table's rules: odds, compare and sweep; --spin-seconds: odds and season; the season's "
    "options and --system: season). The figures are the ones the four commands give, and --json gives them too."
)

PAGE = "report.html"
TITLE = "Ascendra report"
PARTS = {"odds": "Odds of one session", "compare": "Against other strategies", "sweep": "Base unit x stop count"}
PARTS["season"] = "A season of sessions"
# What every part shares with the report: the amounts and the run.
SHARED = ("base_unit", "initial_balance", "goal", "max_loss", "currency", "seed", "progress", "json")
# The table, the season and the time: each reaches every part that takes it, as its own command does (the
# season plays at the virtual table, whatever the table's rules); one not given leaves the part's default.
PASSED = ("live", "max_stake", "la_partage", "wheel", "spin_seconds")
PASSED += ("sessions", "bankroll", "season_goal", "hours", "system", "line")
LIVE_HELP = (
    "one session's odds, the comparison and the sweep under the live table's rules too (--max-stake, "
    "--la-partage, --wheel), each as its own command takes them; the season keeps the virtual table's books"
)
# A part's file keys (it writes no file here: the page draws its pictures) are no part of the answer.
FILE_KEYS = ("picture", "pictures", "csv", "bets_picture", "length_csv", "files_not_written")
# The pictures the page shows, of those its parts can draw (not the bet count's).
PICTURES = ("odds", *(f"sweep-{objective}" for objective in LABELS), "season")
SWEEP_STOPS = tuple(range(1, 9))  # a modest grid by default: the whole report in a few seconds
DEFAULT_OUT = pathlib.Path("ascendra-report")


def parents():
    return [
        options.amounts_parent(),
        options.form_parent(),
        options.live_table_parent(live=LIVE_HELP, max_stake=None),
        options.system_parent(),
        options.season_parent(),
        options.run_parent(),
    ]


def add_arguments(parser) -> None:
    group = parser.add_argument_group("the comparison")
    group.add_argument(
        "--systems", **systems_argument("the systems the comparison shows, as compare --systems (default: every one)")
    )
    group = parser.add_argument_group("the sweep")
    units = ",".join(map(str, options.DEFAULTS["candidates"]))
    group.add_argument(
        "--base-units",
        type=options.number_list(options.amount),
        default=None,
        metavar="LIST|RANGE",
        help=f"base units of the sweep, comma-separated or START:STOP[:STEP] (default {units} and --base-unit)",
    )
    group.add_argument(
        "--stops",
        type=options.number_list(options.whole_number(1)),
        default=None,
        metavar="LIST|RANGE",
        help=f"stop counts of the sweep (default {SWEEP_STOPS[0]}:{SWEEP_STOPS[-1]} and --stop)",
    )
    group = parser.add_argument_group("files")
    group.add_argument(
        "--out",
        type=pathlib.Path,
        default=DEFAULT_OUT,
        metavar="DIR",
        help=f"folder for the page, written as DIR/{PAGE} (default {DEFAULT_OUT})",
    )


# -- sections ---------------------------------------------------------------------


@dataclasses.dataclass
class Quoted(Section):
    """A section of one of the four commands, shown as that command shows
    it; its fields reach the JSON answer under its part, in `ReportResult`."""

    section: Section = dataclasses.field(metadata=text_only())

    def text_lines(self):
        yield from self.section.text_lines()

    def to_json(self) -> dict:
        return {}


@dataclasses.dataclass
class ReportResult(Section):
    """The parts of the report, each as its own command answers, and the page made of them."""

    odds: dict  # the JSON answer of each part, as the command gives it (without its file paths)
    compare: dict
    sweep: dict
    season: dict
    page: pathlib.Path | None
    pictures_not_drawn: dict[str, str]  # picture -> why the page shows none
    files_not_written: dict[str, str]  # path -> why it is missing
    answer: list[str] = dataclasses.field(default_factory=list, metadata=text_only())

    def exit_code(self) -> int:
        return errors.FAILED if self.files_not_written or self.pictures_not_drawn else errors.OK

    def text_lines(self):
        yield ""
        yield "Answer:"
        for sentence in self.answer:
            yield from textwrap.wrap(sentence, 110, initial_indent="  ", subsequent_indent="  ")
        for picture, why in self.pictures_not_drawn.items():
            yield f"Picture not drawn: {picture}: {why}"
        if self.page is not None:
            yield f"Page: {self.page.resolve()}"
        yield from outputs.not_written_lines(self.files_not_written)


# -- the parts' arguments ---------------------------------------------------------


def part_arguments(args, option: str, stop: int) -> dict:
    """Each part's arguments as its own command would parse them, with the
    report's amounts, run and choice of option and stop count."""
    from ..main import parse_arguments

    parts = {}
    for name in PARTS:
        sub = parse_arguments([name])
        for key in SHARED:
            if hasattr(sub, key):
                setattr(sub, key, getattr(args, key))
        for key in PASSED:
            if hasattr(sub, key) and getattr(args, key) is not None:
                setattr(sub, key, getattr(args, key))
        if hasattr(sub, "stop"):
            sub.stop, sub.option, sub.appdata = stop, option, None
        parts[name] = sub
    parts["compare"].systems, parts["compare"].line = args.systems, args.line
    if parts["season"].system != "labouchere":
        parts["season"].line = None  # the line is the comparison's alone
    sweep, season = parts["sweep"], parts["season"]
    base_units, stops = sweep_grid(args.base_unit, stop)
    sweep.base_units, sweep.stops = args.base_units or base_units, args.stops or stops
    season.check = args.check  # the season's: odds' own --check plays live sessions
    return parts


def sweep_grid(base_unit, stop: int) -> tuple[tuple, tuple]:
    """The sweep's base units and stop counts by default: the table's
    candidates and `base_unit`, by stop counts 1 to 8 and `stop`."""
    return tuple(sorted({*options.DEFAULTS["candidates"], base_unit})), tuple(sorted({*SWEEP_STOPS, stop}))


def check_parts(parts) -> None:
    """Every part's input, as its own command checks it."""
    options.check_amounts(parts["odds"])
    check_odds_options(parts["odds"])
    check_compare_options(parts["compare"])
    check_compare_systems(parts["compare"], parts["compare"].stop)
    # --line is Labouchere's wherever it plays: the comparison, the season, or both.
    compared, _ = chosen_systems(parts["compare"])
    options.check_line((*compared, parts["season"].system), parts["compare"].line)
    sweep = parts["sweep"]
    options.check_table(sweep)
    options.check_live_rules(sweep)
    for unit in sweep.base_units:
        options.check_base_unit(unit, "the base unit")
    check_season_options(parts["season"])


def check_everything(args, parts) -> None:
    """Every part's input, the folder and the pictures' libraries, before
    any part starts."""
    options.check_amounts(args)
    check_parts(parts)
    outputs.check_folder(args.out, "report folder", (PAGE,))
    outputs.check_pictures()


def choice(args) -> tuple[str, int]:
    from ascendra_tools.host import session as host_session

    if args.appdata is None:
        return options.form_choice(None, args, None)
    form = host_session.FormFile(args.appdata)
    return options.form_choice(form.saved_form(), args, form.path)


# -- figures in words -------------------------------------------------------------


def _figure(parent: dict | None, key: str, words, path: str, unit: str) -> Figure | str:
    """A figure of the JSON answer in the command's words; "not computed"
    for one that the answer holds as None without a bound to word."""
    value = None if parent is None else parent.get(key)
    return "not computed" if value is None else Figure(words(value), path, unit)


def _bounded(parent: dict, key: str, text: str, path: str, unit: str) -> Figure | str:
    """A figure already in its command's words: tagged with its JSON path,
    unless the JSON holds None there and the text is its bound."""
    return text if parent[key] is None else Figure(text, path, unit)


def _of_100(p: float) -> str:
    """A percentage as sessions of 100, never a 0 for the possible or a 100
    for what can fail."""
    sessions = round(p)
    if sessions == 0 and p > 0:
        return "fewer than 1"
    if sessions == 100 and p < 100:
        return "more than 99"
    return str(sessions)


def _one(sections, kind):
    return next(section for section in sections if isinstance(section, kind))


def answer(parts: dict, sections: dict, c: str) -> list[list]:
    """The plain-language answer, sentence by sentence, each a list of texts
    and figures read from the JSON answer."""
    odds, sweep = parts["odds"], parts["sweep"]
    goal = Figure(money(c, odds["goal"]), "odds.goal", "money")
    simulated = f"{odds['sessions']:,} simulated sessions"
    estimated = odds["percentage"] is not None  # the app runs the module's estimate only when asked
    estimate = Figure(percent(odds["percentage"], 2), "odds.percentage", "percent") if estimated else None
    e = odds["exact"]
    sentences = []
    if odds["unreachable"] is not None:
        sentences.append(["No session reaches the goal of ", goal, f": {odds['unreachable']}."])
    elif e is not None and e["percentage"] is not None:
        of_100 = _of_100(e["percentage"])
        sessions = Figure(of_100, "odds.exact.percentage", "per-100") if of_100.isdigit() else of_100
        sentences.append(
            ["You reach the goal (a profit of ", goal, ") in ", sessions, " of 100 sessions: the exact probability is "]
            + [Figure(exact_percent(e["percentage"]), "odds.exact.percentage", "percent")]
            + ([f" (the module's own estimate from {simulated}: ", estimate, ")."] if estimated else ["."])
        )
    elif not estimated:
        sentences.append(
            ["The exact chance of reaching the goal (a profit of ", goal, ") was not computed, "]
            + [f"{odds['exact_not_computed']}; the module's own estimate from {simulated} was not run."]
        )
    else:
        sentences.append(
            ["By the module's own estimate you reach the goal (a profit of ", goal, ") in about "]
            + [f"{_of_100(odds['percentage'])} of 100 sessions (", estimate, f" of {simulated}); the exact "]
            + [f"figure was not computed, {odds['exact_not_computed']}."]
        )
    if e is not None and e["expected_profit"] is not None and e["expected_bets"] is not None:
        sentences.append(
            [
                "A session's expected profit is ",
                _figure(e, "expected_profit", partial(money4, c), "odds.exact.expected_profit", "money"),
            ]
            + [
                ", over ",
                _figure(e, "expected_bets", count, "odds.exact.expected_bets", "number"),
                " bets on average.",
            ]
        )
    sentences.append(_season_sentence(parts["season"], c))
    sentences.append([_one(sections["compare"], CompareResult).answer_sentence()])
    best = sweep["best"].get("percentage")
    if best is not None:
        result = _one(sections["sweep"], SweepResult)
        index = next(
            i
            for i, cell in enumerate(sweep["cells"])
            if (cell["base_unit"], cell["stop"]) == (best["base_unit"], best["stop"])
        )
        grid = f"{plural(len(result.base_units), 'base unit')} x {plural(len(result.stops), 'stop count')}"
        sentences.append(
            [f"Of the {grid} swept, the best chance of reaching the goal is with base unit "]
            + [f"{stake_money(c, best['base_unit'])}, stopping after {wins_in_a_row(best['stop'])}: "]
            + [
                _figure(
                    sweep["cells"][index],
                    "percentage",
                    partial(exact_percent if sweep["cells"][index]["exact"] else percent, places=2),
                    f"sweep.cells.{index}.percentage",
                    "percent",
                ),
                ".",
            ]
        )
    sentences.append(assumed_sentence(sweep, parts["season"], c))
    return sentences


def assumed_sentence(sweep: dict, season: dict, c: str) -> list:
    """The table and the time the answer assumes, from the parts' own JSON:
    the sweep's rules (which one session's odds and the comparison share),
    and the season's table, system and time."""
    if sweep["rules"] == "live":
        wheel = "double-zero" if sweep["wheel"] == "double" else "single-zero"
        partage = f", {options.la_partage_words(sweep['wheel'])}" if sweep["la_partage"] else ""
        table = f"at the live table ({wheel} wheel{partage}, a table limit of {money(c, sweep['max_stake'])})"
        table = f"One session (beside the simulator's figures), the comparison and the sweep are priced {table}"
    else:
        table = "One session, the comparison and the sweep are priced by the simulator's rules (a single-zero "
        table += "wheel, no table limit)"
    system = season["system"]
    playing = "" if system == "ascendra" else f", playing {system_words(system, season['line'])}"
    seconds = season["spin_seconds"]
    if not seconds:
        time = "at 0 seconds a spin, so no time passes (--spin-seconds)"
    else:
        time = f"at {seconds:g} seconds a spin"
        if season["hours"] is not None:
            hours = season["hours"]
            time += f", stopping once {plural(hours, 'hour')} {agree(hours, 'has', 'have')} been played"
    books = "the virtual table's books (whole cents, a single-zero wheel, no table limit reached)"
    return [f"{table}; the season is played on {books}{playing}, {time}."]


class _SeasonWords:
    """The season's figures in the season command's words: a figure outside
    the accuracy contract is None in the JSON, with the range it lies in
    under `bound`, and reads as that range."""

    def __init__(self, season: dict, c: str) -> None:
        self.season, self.bound, self.c = season, season["bound"] or {}, c

    def chance(self, key: str):
        value = self.season[key]
        text = percent_between(value, self.bound.get(key))
        return text if value is None else Figure(text, f"season.{key}", "probability")

    def amount(self, key: str, form=money):
        value = self.season[key]
        text = money_between(self.c, value, self.bound.get(key), form)
        return text if value is None else Figure(text, f"season.{key}", "money")

    def quantile(self, level) -> Figure | str:
        value = (self.season["quantiles"] or {}).get(str(level))
        text = money_between(self.c, value, self.bound.get(f"quantile_{level}"))
        return text if value is None else Figure(text, f"season.quantiles.{level}", "money")


def _season_sentence(season: dict, c: str) -> list:
    n = plural(season["sessions"], "session")
    if season["system"] != "ascendra":
        n += f" of {system_words(season['system'], season['line'])}"
    if season["season_not_computed"] is not None:
        return [f"Over {n} the season's exact figures were not computed, {season['season_not_computed']}."]
    words = _SeasonWords(season, c)
    sentence = [f"Over {n} you end ahead with probability ", words.chance("p_ahead"), "; the season's total is "]
    sentence += [words.amount("expected_total", money4), " on average, and between ", words.quantile(5), " and "]
    sentence += [words.quantile(95), " in 90 of 100 seasons"]
    if season["bankroll"] is not None:
        sentence += [f"; a bankroll of {money(c, season['bankroll'])} stops it early with probability "]
        sentence += [words.chance("p_ruin")]
    if season["season_goal"] is not None:
        sentence += [f"; the season's goal of {money(c, season['season_goal'])} is reached with probability "]
        sentence += [words.chance("p_season_goal")]
    if season["hours"] is not None:
        hours = plural(season["hours"], "hour")
        sentence += [f"; {hours} {agree(season['hours'], 'runs', 'run')} out first with probability "]
        sentence += [words.chance("p_time_budget")]
    return [*sentence, "."]


# -- the page ---------------------------------------------------------------------


def settings_line(args, option: str, stop: int) -> str:
    """Every setting the report was given, as the page's first line says
    them: the amounts and the strategy, the table, the season and its
    time, the run."""
    c = args.currency
    said = [f"{amounts_line(args)}; {option}, stop after {wins_in_a_row(stop)}"]
    if args.live:
        limit = options.DEFAULTS["max_stake"] if args.max_stake is None else args.max_stake
        wheel = options.wheel_name(args.wheel)
        partage = f", {options.la_partage_words(wheel)}" if args.la_partage else ""
        said.append(f"live table: {wheel}-zero wheel{partage}, table limit {money(c, limit)}")
    else:
        said.append("the simulator's rules")
    playing = "" if args.system in (None, "ascendra") else f" of {system_words(args.system, args.line)}"
    season = [f"a season of {plural(args.sessions, 'session')}{playing}"]
    if args.bankroll is not None:
        season.append(f"bankroll {money(c, args.bankroll)}")
    if args.season_goal is not None:
        season.append(f"season goal {money(c, args.season_goal)}")
    if args.hours is not None:
        season.append(f"time budget {plural(args.hours, 'hour')}")
    said.append(f"{', '.join(season)}; {args.spin_seconds:g} s a spin")
    if args.seed is not None:
        said.append(f"seed {args.seed}")
    return "; ".join(said)


def page_body(args, parts: dict, sections: dict, pictures: dict, sentences, option, stop) -> tuple[list, list, list]:
    """The page's header, main content and footer."""
    c = args.currency
    header = [element("h1", TITLE), element("p", settings_line(args, option, stop), "settings")]
    body = [element("section", [element("p", sentence) for sentence in sentences], "answer", id="answer")]
    made = {
        "odds": _odds_part(parts["odds"], sections["odds"], pictures, c),
        "compare": _compare_part(parts["compare"], sections["compare"], c),
        "sweep": _sweep_part(parts["sweep"], sections["sweep"], pictures, (args.base_unit, stop), c),
        "season": _season_part(parts["season"], sections["season"], pictures, c),
    }
    body += [element("section", [element("h2", PARTS[name]), *part], id=name) for name, part in made.items()]
    made = ["Made by ", element("code", "ascendra report"), ". Every figure on this page is read from the same "]
    made += ["result objects that ", element("code", "ascendra report --json"), " prints, and each part's lines "]
    made += ["as printed are those its own command prints."]
    return header, body, [element("p", made, "note")]


def picture(name: str, pictures: dict) -> Markup:
    """A part's picture in both layouts, or why there is none."""
    if isinstance(pictures.get(name), Markup):
        return pictures[name]
    return element("p", f"No picture: {pictures.get(name) or 'not drawn'}", "note")


def draw_pictures(drawings: dict) -> tuple[dict[str, Markup | str], dict[str, str]]:
    """Every drawing in both layouts, as the page shows it (by name), and
    those that could not be drawn, with why."""
    from ..charts import LAYOUTS

    pictures, not_drawn = {}, {}
    for name, drawing in drawings.items():
        try:
            pictures[name] = chart(drawing(layout=layout).svg(f"{name}-{layout.name}") for layout in LAYOUTS)
        except CommandFailed as error:
            pictures[name] = not_drawn[name] = str(error)
    return pictures, not_drawn


def _as_printed(command: str, sections) -> Markup:
    lines = [line for section in sections for line in section.text_lines()]
    return details(f"As ascendra {command} prints it", [preformatted(lines)])


def _estimate(odds: dict) -> list:
    """The module's estimate with its interval, or that it was not run."""
    if odds["interval"] is None:
        return [f"not run (the module's {odds['sessions']:,} simulated sessions)"]
    low, high = odds["interval"]
    high_places = max(2, bound_places(100 - high)) if high < 100 else 2
    estimate = [Figure(percent(odds["percentage"], 2), "odds.percentage", "percent")]
    estimate += [f" of {odds['sessions']:,} simulated sessions (95% Wilson interval "]
    estimate += [Figure(f"{low:.{bound_places(low)}f}%", "odds.interval.0", "percent"), " to "]
    return estimate + [Figure(f"{high:.{high_places}f}%", "odds.interval.1", "percent"), ")"]


def _odds_part(odds: dict, sections, pictures, c: str) -> list:
    body = []
    rows = [["the module's estimate of P(reaching the goal)", _estimate(odds)]]
    if odds["unreachable"] is not None:
        body.append(element("p", f"0% by arithmetic: {odds['unreachable']}"))
    e = odds["exact"]
    if e is None:
        body.append(element("p", f"Exact figures: not computed, {odds['exact_not_computed']}"))
    else:
        x, q, cash, b = "odds.exact.", e["quantiles"] or {}, partial(money, c), e["bounds"]

        def chance(key: str, complement: str | None = None) -> Figure | str:
            short = complement is not None and possible(e[complement], b, complement)
            return _bounded(e, key, shown_percent(e[key], b, key, 100, short=short), x + key, "probability")

        def amount(key: str, form=money4) -> Figure | str:
            return _bounded(e, key, shown_money(c, e[key], b, key, form), x + key, "money")

        bets = (x + "expected_bets", "number")
        rows += [
            [
                "P(reaching the goal), exact",
                _bounded(e, "percentage", shown_percent(e["percentage"], b, "percentage"), x + "percentage", "percent"),
            ],
            ["P(ending in profit)", chance("p_profit")],
            ["P(stop count reached)", chance("p_stop_reached", "p_loss_floor")],
            ["P(ended at the loss floor)", chance("p_loss_floor", "p_stop_reached")],
            ["P(no bet placed)", chance("p_no_bet")],
            ["expected profit", amount("expected_profit")],
            ["standard deviation of the profit", amount("sd_profit", money)],
            [
                "final balance: 5% / 50% / 95% quantiles",
                [_figure(q, "5", cash, x + "quantiles.5", "money"), " / "]
                + [_figure(q, "50", cash, x + "quantiles.50", "money"), " / "]
                + [_figure(q, "95", cash, x + "quantiles.95", "money")],
            ],
            ["expected bets", _bounded(e, "expected_bets", shown(e["expected_bets"], b, "expected_bets"), *bets)],
            ["expected amount wagered", amount("expected_wagered", money)],
            ["house edge paid", _one(sections, Exact).exact.house_edge_words()],
            ["session states walked", _figure(e, "states", "{:,}".format, x + "states", "number")],
        ]
    body.append(table("Figures of one session", ["figure", "value"], rows))
    body.append(picture("odds", pictures))
    body.append(_as_printed("odds", sections))
    return body


def _compare_part(compare: dict, sections, c: str) -> list:
    body = []
    result = _one(sections, CompareResult)
    chance = partial(shown_percent, scale=100)

    def cash(value, bounds, key):
        return size_cell(value, bounds, key, partial(money4, c), c)

    # Each column as the command's table words it: its head, its words (value, bounds, name) and its unit.
    columns = {
        "p_goal": ("P(goal)", chance, "probability"),
        "p_profit": ("P(profit)", chance, "probability"),
        "expected_profit": ("expected profit", cash, "money"),
        "sd_profit": ("sd of profit", cash, "money"),
        "expected_bets": ("expected bets", shown, "number"),
        "expected_wagered": ("exp. wagered", cash, "money"),
    }
    rows = []
    for index, line in enumerate(compare["strategies"]):
        title = STRATEGY_TITLES.get(line["name"], line["name"])
        if line["not_computed"] is not None:
            rows.append([title, f"not computed: {line['not_computed']}", *[""] * (len(columns) - 1)])
            continue
        row = [title]
        for key, (_, words, unit) in columns.items():
            # A figure a float cannot hold is None in the JSON: its bound, in the command's words.
            text = words(line[key], line["bounds"], key)
            row.append(_bounded(line, key, text, f"compare.strategies.{index}.{key}", unit))
        rows.append(row)
    body.append(table("Each strategy's figures", ["strategy", *(head for head, _, _ in columns.values())], rows))
    body.append(element("p", result.summary()))
    body.append(element("p", " ".join(line.strip() for line in result.notes()), "note"))
    body.append(_as_printed("compare", sections))
    return body


def _sweep_part(sweep: dict, sections, pictures, yours: tuple, c: str) -> list:
    result = _one(sections, SweepResult)
    body = [element("p", f"Every base unit x stop count, {result.rules_text}.")]
    index = {(cell["base_unit"], cell["stop"]): i for i, cell in enumerate(sweep["cells"])}
    units = {"percentage": "percent", "p_profit": "probability", "expected_profit": "money"}
    for objective, label in LABELS.items():
        if objective == "expected_profit":
            label = f"expected profit ({c})"
        body.append(element("h3", label))
        body.append(picture(f"sweep-{objective}", pictures))
        best = sweep["best"].get(objective)
        rows = []
        for b in reversed(result.base_units):  # the largest on top, as in the heat map
            row = [stake_money(c, b)]
            for k in result.stops:
                i = index[(b, k)]
                cell = sweep["cells"][i]
                as_cell = SimpleNamespace(**cell)
                text, mark = cell_text(as_cell, objective), cell_mark(as_cell, best).strip()
                parts = [
                    text if cell[objective] is None else Figure(text, f"sweep.cells.{i}.{objective}", units[objective])
                ]
                if mark:
                    parts.append(Markup(f'<span class="mark">{esc(mark)}</span>'))
                classes = [
                    name
                    for name, on in (
                        ("best", mark == "*"),
                        ("closed", not cell["playable"]),
                        ("yours", (b, k) == yours),
                    )
                    if on
                ]
                row.append((parts, " ".join(classes) or None, {"data_cell": str(i)}))
            rows.append(row)
        heads = ["base unit", *(f"stop {k}" for k in result.stops)]
        body.append(table(f"{label} by base unit and stop count", heads, rows, "grid"))
    legend = [line.strip() for line in result.text_lines() if line.startswith("  *: best playable")]
    body.append(
        element("p", ". ".join([*legend, "Outlined in blue: the report's own base unit and stop count."]), "note")
    )
    body.append(_as_printed("sweep", sections))
    return body


def _season_part(season: dict, sections, pictures, c: str) -> list:
    body = []
    n = season["sessions"]
    bankroll = "unlimited bankroll" if season["bankroll"] is None else f"bankroll {money(c, season['bankroll'])}"
    body.append(element("p", f"{plural(n, 'session')} back to back with the same settings, {bankroll}."))
    if season["season_not_computed"] is not None:
        body.append(element("p", f"Exact figures: not computed, {season['season_not_computed']}"))
    else:
        words = _SeasonWords(season, c)
        quantiles = []
        for level in QUANTILES:
            quantiles += [" / "] if quantiles else []
            quantiles.append(words.quantile(level))
        rows = [["P(ahead at the end)", words.chance("p_ahead")]]
        if season["bankroll"] is not None:
            rows.append(["P(ruin: the bankroll stops the season)", words.chance("p_ruin")])
        rows += [
            ["expected total profit", words.amount("expected_total", money4)],
            ["standard deviation of the total", words.amount("sd_total")],
            [" / ".join(f"{level}%" for level in QUANTILES) + " quantiles of the total", quantiles],
            [
                "expected sessions played",
                _figure(season, "expected_sessions", partial(count, places=4), "season.expected_sessions", "number"),
            ],
            ["expected spins", _figure(season, "expected_bets", count, "season.expected_bets", "number")],
        ]
        body.append(table("Figures of the season", ["figure", "value"], rows))
    body.append(picture("season", pictures))
    check = list(_one(sections, CheckSection).text_lines())
    if check:
        body.append(element("p", " ".join(check), "note"))
    body.append(_as_printed("season", sections))
    return body


# -- the run ----------------------------------------------------------------------


def run(args):
    option, stop = choice(args)
    parts = part_arguments(args, option, stop)
    check_everything(args, parts)
    progress = progress_for(args)
    yield Note(f"Report on {settings_line(args, option, stop)}")
    sections: dict[str, list[Section]] = {}
    drawings: dict = {}  # picture -> its chart function with its data
    parts["odds"].drawings = True  # the pictures are drawn here, for the page: no file of the parts'
    for name, title in PARTS.items():
        yield Note(f"\n== {title} (ascendra {name}) ==")
        sections[name] = []
        for section in part_sections(name, parts[name], drawings):
            sections[name].append(section)
            yield Quoted(section)
    progress.show("report: drawing the pictures")
    pictures, not_drawn = draw_pictures({name: drawings[name] for name in PICTURES if name in drawings})
    progress.finish()
    answers = {name: part_json(found) for name, found in sections.items()}
    explain_missing(answers, pictures)
    sentences = answer(answers, sections, args.currency)
    header, body, footer = page_body(args, answers, sections, pictures, sentences, option, stop)
    writes = outputs.Writes()
    path = args.out / PAGE
    written = writes.attempt(path, write_page, path, document(TITLE, header, body, footer))
    yield ReportResult(
        **answers,
        page=written,
        pictures_not_drawn=not_drawn,
        files_not_written=writes.not_written,
        answer=[plain(sentence) for sentence in sentences],
    )


def part_sections(name: str, part, drawings: dict):
    """A part's command run on its arguments: its sections as they come, and
    its pictures (the sweep's heat maps too) put into `drawings` by name."""
    found = []
    for section in command_module(name).run(part):
        if isinstance(section, Drawings):
            drawings.update(section.drawings)
            continue
        found.append(section)
        yield section
    if name == "sweep":
        for objective, drawing in sweep_drawings(_one(found, SweepResult)).items():
            drawings[f"sweep-{objective}"] = drawing


def explain_missing(answers: dict, pictures: dict) -> None:
    """A part whose figures were not computed has no picture to draw: the
    page says why (in `pictures`), and that is no failure."""
    for name, why in (
        ("odds", answers["odds"]["exact_not_computed"]),
        ("season", answers["season"]["season_not_computed"]),
    ):
        if name not in pictures and why is not None:
            pictures[name] = f"the exact figures were not computed, {why}"


def part_json(sections) -> dict:
    """A part's JSON answer, as its command's --json gives it: its sections'
    fields merged, here without the paths of its scratch files."""
    merged: dict = {}
    for section in sections:
        add_json(merged, section)
    for key in FILE_KEYS:
        merged.pop(key, None)
    return merged
