"""`ascendra odds`: the module's success percentage for one base unit, its 95%
interval, and the whole exact outcome distribution of one session on the
simulated wheel; with --live, the same session under live-table rules."""

from __future__ import annotations

import dataclasses
import math
import pathlib
from fractions import Fraction
from functools import partial

from ascendra_tools.exact import (
    NotComputable,
    StateBudgetExceeded,
    Wheel,
    distribution,
    exact_fractions,
    live_odds,
    quitting_at_goal,
)
from ascendra_tools.exact.attempt import exact_or_reason
from ascendra_tools.exact.length import SessionLength, session_length
from ascendra_tools.exact.rules import OUTCOME_WORDS, SIMULATOR
from ascendra_tools.exact.statistics import SMALLEST_SAMPLE, Verdict, verdict, verdict_text, wilson_interval
from ascendra_tools.exact.walk import FIGURES as QUIT_FIGURES
from ascendra_tools.host import followed
from ascendra_tools.host import session as host_session

from .. import options, outputs
from ..errors import UsageError
from ..export import write_csv
from ..options import REPETITION
from ..render import (
    Drawings,
    Note,
    Progress,
    Section,
    amounts_line,
    exact_percent,
    interval_text,
    module_output,
    module_quiet,
    money,
    outcome_legend,
    percent,
    placed_relation,
    plural,
    points,
    possible,
    progress_for,
    shown,
    shown_money,
    shown_percent,
    stake_money,
    text_only,
    wins_in_a_row,
)

DESCRIPTION = (
    "Runs the module's success percentage (10000 simulated sessions) for one base unit and prints it "
    "with its 95% Wilson interval, then the exact figures of one session on the simulated wheel: "
    "P(reaching the goal), P(profit), P(stop count reached), P(loss floor), the expected profit with its "
    "standard deviation and quantiles, the expected bets and amount wagered, and the house edge paid as "
    "a self-check. --live adds the odds of each outcome word under live-table rules (table limit, "
    "la partage, double zero), checked against live sessions played on the virtual table (--check); "
    "and under both rules the law of a session's length in bets (and minutes, --spin-seconds), of the "
    "largest stake placed and of the lowest balance reached. "
    "--png/--out draw the distributions, --csv writes them."
)

PICTURE = "odds-distribution.png"
BETS_PICTURE = "odds-bets.png"
# Exact rationals beside the floats for walks this small; beyond, their digits explode.
RATIONAL_STATES = 1500


def parents():
    return [options.amounts_parent(), options.form_parent(), options.live_table_parent(), options.run_parent()]


# Live sessions played on the virtual table behind every `odds --live`: enough
# for a 4-standard-error check to mean something, in about half a second.
LIVE_CHECK_SESSIONS = 2000
# Fewer played sessions than this judge nothing (one smallest sample for every verdict).
SMALLEST_CHECK = SMALLEST_SAMPLE


def add_arguments(parser) -> None:
    group = parser.add_argument_group("live play")
    group.add_argument(
        "--live",
        action="store_true",
        help='add the exact odds of each outcome word of a live session ("Won", "Lost", '
        '"Table Limit", "Tied") under the table\'s rules (--max-stake, --la-partage, --wheel)',
    )
    group.add_argument(
        "--check",
        type=options.whole_number(0),
        default=None,
        metavar="N",
        help="with --live: play N live sessions on the virtual table and check that each outcome's "
        "share and the mean profit lie within 4 standard errors of the exact figures "
        f"(default {LIVE_CHECK_SESSIONS:,}; 0: no check; fewer than {SMALLEST_CHECK} judge nothing); "
        "when the exact odds cannot be computed, "
        "these sessions give an estimate instead",
    )
    group = parser.add_argument_group("quitting at the goal")
    group.add_argument(
        "--quit-at-goal",
        action="store_true",
        help="add the exact figures of the module's stakes played by one who quits as soon as the goal is "
        "reached (the module's own sessions play past the goal), priced on the module's own books: its float "
        "steps under the simulator's rules, whole cents with --live under the table's rules (la partage included)",
    )
    group = parser.add_argument_group("length of a session")
    group.add_argument(
        "--max-bets",
        type=options.whole_number(0),
        default=None,
        metavar="N",
        help="add the exact chance that a session places more than N bets",
    )
    group.add_argument(
        "--spin-seconds",
        **options.spin_seconds_argument(
            "as for play: turns the bets into minutes of play (default 0: instant, so no minutes pass)"
        ),
    )
    group = parser.add_argument_group("files")
    pictures = group.add_mutually_exclusive_group()  # two places for the same pictures: the user says which
    pictures.add_argument(
        "--out",
        type=pathlib.Path,
        default=None,
        metavar="DIR",
        help=f"write the distribution picture into DIR as {PICTURE}, the bet-count picture as {BETS_PICTURE} "
        "(or --png)",
    )
    pictures.add_argument(
        "--png",
        type=pathlib.Path,
        default=None,
        metavar="FILE",
        help="write the distribution picture (exact bars, the simulated sessions over them) to FILE, "
        "the bet-count picture beside it (FILE's name with -bets)",
    )
    group.add_argument(
        "--csv",
        type=pathlib.Path,
        default=None,
        metavar="FILE",
        help="write the exact final-balance distribution (and the simulated sessions' share of each balance) "
        "to FILE, and the laws of the bets, the largest stake and the lowest balance beside it "
        "(FILE's name with -length)",
    )
    # No options: the report page asks for the pictures' drawings (a `Drawings` section) to show them itself,
    # and the app leaves out the module's estimate until its page asks for it (estimate False).
    parser.set_defaults(drawings=False, estimate=True)


@dataclasses.dataclass
class LengthFigure:
    """One length figure of a session: its mean, sd and quantiles, or their bounds."""

    # As in ExactOdds: a figure is a value or None with its upper bound in `bounds` (quantiles as "q5" ...).
    mean: float | None
    sd: float | None
    quantiles: dict[str, float | None]  # "5", "50", "95"
    bounds: dict[str, float]

    @classmethod
    def of(cls, spread, **more):
        quantiles = {str(q): v for q, v in spread.quantiles.items()}
        return cls(mean=spread.mean, sd=spread.sd, quantiles=quantiles, bounds=dict(spread.bounds), **more)


@dataclasses.dataclass
class BetsFigure(LengthFigure):
    """The bets a session places, and the chance of more than the walk followed."""

    max_bets: int | None = None
    p_more_than: float | None = None  # P(more than max_bets bets), its bound under "p_more_than"


@dataclasses.dataclass
class MinutesFigure(LengthFigure):
    """A session's playing time at `spin_seconds` a spin."""

    spin_seconds: float = 0.0


@dataclasses.dataclass
class LengthFigures:
    """A session's length, largest stake and lowest balance under one rule set."""

    bets: BetsFigure | None = None
    minutes: MinutesFigure | None = None
    peak_stake: LengthFigure | None = None  # 0 when no bet is placed
    lowest_balance: LengthFigure | None = None  # after any spin, the initial balance included
    length_not_computed: str | None = None
    law: SessionLength | None = dataclasses.field(default=None, metadata=text_only())

    def fields(self) -> dict:
        return {field.name: getattr(self, field.name) for field in dataclasses.fields(self)}


def length_figures(args, stop: int, progress: Progress, *, wheel=None, expected_bets=None) -> LengthFigures:
    """The length figures under the simulator's rules (wheel None) or the live
    table's. `expected_bets`: the engine's, exact, standing in for a mean
    the walk could only bound (a tail it did not follow to its end)."""
    amounts = (args.base_unit, args.initial_balance, args.goal, args.max_loss)
    try:
        law = session_length(
            amounts,
            stop,
            options.table_rules(args) if wheel is not None else SIMULATOR,
            max_bets=args.max_bets,
            progress=lambda done, total: progress.show(f"length of a session: {done:,} states of about {total:,}"),
        )
    except (StateBudgetExceeded, NotComputable) as error:
        return LengthFigures(length_not_computed=error.args[0])
    finally:
        progress.finish()
    spread = law.bets
    if spread.mean is None and expected_bets is not None:
        spread = dataclasses.replace(
            spread, mean=expected_bets, bounds={k: v for k, v in spread.bounds.items() if k != "mean"}
        )
    bets = BetsFigure.of(spread, max_bets=args.max_bets)
    if args.max_bets is not None:
        bets.p_more_than, bound = law.p_more_than(args.max_bets)
        if bets.p_more_than is None:
            bets.bounds["p_more_than"] = bound
    return LengthFigures(
        bets=bets,
        minutes=MinutesFigure.of(spread.scaled(args.spin_seconds / 60), spin_seconds=args.spin_seconds),
        peak_stake=LengthFigure.of(law.peak_stake),
        lowest_balance=LengthFigure.of(law.lowest_balance),
        law=law,
    )


def _quantiles(figure: LengthFigure, show) -> str:
    return " / ".join(show(figure.quantiles[q], f"q{q}") for q in ("5", "50", "95"))


def length_lines(c: str, f: LengthFigures):
    """The text of the length figures, two spaces in."""
    if f.length_not_computed is not None:
        yield f"  length, largest stake and lowest balance: not computed, {f.length_not_computed}"
        return
    b, m, p, low = f.bets, f.minutes, f.peak_stake, f.lowest_balance
    line = (
        f"  bets: mean {shown(b.mean, b.bounds, 'mean', '.4f')}, standard deviation "
        f"{shown(b.sd, b.bounds, 'sd', '.4f')}; 5% / 50% / 95% quantiles "
        f"{_quantiles(b, lambda v, name: shown(v, b.bounds, name, '.0f'))} bets"
    )
    if b.max_bets is not None:
        line += (
            f"; P(more than {plural(b.max_bets, 'bet')}) {shown_percent(b.p_more_than, b.bounds, 'p_more_than', 100)}"
        )
    yield line
    if m.spin_seconds == 0:
        yield "  playing time: none at 0 seconds a spin (give --spin-seconds)"
    else:
        yield (
            f"  playing time at {m.spin_seconds:g} seconds a spin: mean {shown(m.mean, m.bounds, 'mean', '.2f')} "
            f"minutes; quantiles {_quantiles(m, lambda v, name: shown(v, m.bounds, name, '.2f'))} minutes"
        )
    yield (
        f"  largest stake placed: mean {shown_money(c, p.mean, p.bounds, 'mean')}; quantiles "
        f"{_quantiles(p, lambda v, name: shown_money(c, v, p.bounds, name, stake_money))}"
    )
    yield (
        f"  lowest balance reached: mean {shown_money(c, low.mean, low.bounds, 'mean')}; quantiles "
        f"{_quantiles(low, lambda v, name: shown_money(c, v, low.bounds, name, money))}"
    )


@dataclasses.dataclass
class ExactOdds:
    """The exact figures of one session under the simulator's rules."""

    # Each figure is good to 1e-9 relative, or None with an upper bound in `bounds` under its name
    # (for expected_profit, on its size).
    percentage: float | None
    p_profit: float | None
    p_stop_reached: float | None
    p_loss_floor: float | None  # ended with fewer wins than the stop count, after at least one bet
    p_no_bet: float  # ended before its first bet: the first stake is more than the loss limit (0 or 1)
    expected_profit: float | None
    sd_profit: float | None
    expected_bets: float | None
    expected_wagered: float | None
    quantiles: dict[str, float]  # "5", "50", "95" -> final balance
    house_edge: float | None  # expected profit / expected wagered
    # The self-check of house_edge against the wheel's edge: "exact" (equal as fractions), "holds" (to float
    # precision), "rounding" (off, as rounding to cents can make it), "wrong" (off with whole amounts),
    # "no_bets" or "bounded" (not checked: a figure is known only by its bound); house_edge_gap is house_edge
    # minus the wheel's edge (0 when the fractions are equal).
    house_edge_check: str
    house_edge_gap: float | None
    error_bound: float
    states: int
    rational: dict[str, str] | None  # the same figures as exact fractions, for small cases
    bounds: dict[str, float] = dataclasses.field(default_factory=dict)  # upper bounds of the figures given as null
    wheel_edge: Fraction = dataclasses.field(default=Fraction(-1, 37), metadata=text_only())
    # One session's length, largest stake and lowest balance (LengthFigures' fields).
    bets: BetsFigure | None = None
    minutes: MinutesFigure | None = None
    peak_stake: LengthFigure | None = None
    lowest_balance: LengthFigure | None = None
    length_not_computed: str | None = None
    law: SessionLength | None = dataclasses.field(default=None, metadata=text_only())

    def length(self) -> LengthFigures:
        return LengthFigures(**{field.name: getattr(self, field.name) for field in dataclasses.fields(LengthFigures)})

    def house_edge_words(self) -> str:
        if self.house_edge_check == "no_bets":
            return "no bet is ever placed, so no edge is paid"
        if self.house_edge_check == "bounded":
            return "not checked: the expected profit is known only within a bound"
        head = f"expected profit ÷ expected wagered = {exact_percent(100 * self.house_edge)}"
        edge = f"{self.wheel_edge.numerator}/{self.wheel_edge.denominator}"
        if self.house_edge_check == "exact":
            return f"{head} = {edge}: holds exactly"
        if self.house_edge_check == "holds":
            return f"{head} = {edge}: holds"
        off = f"{head}, not {edge} (off by {self.house_edge_gap:+.3g})"
        if self.house_edge_check == "wrong":
            return f"{off} although every amount is whole: the figures are wrong"
        return f"{off}: rounding the balance to cents after a win intervenes"


@dataclasses.dataclass
class LiveCheck:
    """Sessions played on the virtual table against the exact live figures."""

    sessions: int
    seed: int | None
    observed: dict[str, float]  # each outcome word's share of the played sessions
    mean_profit: float
    percentage: float  # the played sessions that reached the goal, in percent
    # Every share and the mean within 4 standard errors; None: no exact figures, or too few sessions to judge.
    within: bool | None
    too_few: bool  # fewer than SMALLEST_CHECK sessions: no verdict
    worst: str | None  # the figure furthest off: an outcome word or "mean profit"
    worst_standard_errors: float | None  # how far off it is


@dataclasses.dataclass
class LiveFigures:
    """The exact figures of one session under live-table rules."""

    # As in ExactOdds: a figure is a value or None with its bound in `bounds` (outcome words by their names).
    outcomes: dict[str, float | None]
    percentage: float | None
    expected_profit: float | None
    expected_wagered: float | None
    p_profit: float | None
    expected_bets: float | None
    sd_profit: float | None
    simulator_percentage: float | None
    difference: float | None  # percentage points, live minus simulator
    house_edge: float | None
    wheel: str
    la_partage: bool
    la_partage_on: str | None  # "0", or "0 only" on a double-zero wheel (00 loses it all); None without it
    max_stake: int | float
    error_bound: float
    check: LiveCheck | None
    bounds: dict[str, float] = dataclasses.field(default_factory=dict)  # upper bounds of the figures given as null
    # As in ExactOdds, under the live table's rules (its limit bounds the largest stake).
    bets: BetsFigure | None = None
    minutes: MinutesFigure | None = None
    peak_stake: LengthFigure | None = None
    lowest_balance: LengthFigure | None = None
    length_not_computed: str | None = None
    law: SessionLength | None = dataclasses.field(default=None, metadata=text_only())

    def length(self) -> LengthFigures:
        return LengthFigures(**{field.name: getattr(self, field.name) for field in dataclasses.fields(LengthFigures)})


@dataclasses.dataclass
class Estimate(Section):
    """The module's own success percentage: out first, before any exact figure."""

    base_unit: int | float
    initial_balance: int | float
    goal: int | float
    max_loss: int | float
    stop: int
    sessions: int
    percentage: float | None  # None (with successes and interval): the estimate was not run
    successes: int | None
    interval: list[float] | None
    unreachable: str | None  # why no session can reach the goal

    def text_lines(self):
        if self.interval is None:
            yield f"Estimated chance of reaching the goal: not run (the module's {self.sessions} simulated sessions)"
            if self.unreachable is not None:
                yield f"  0% by arithmetic: {self.unreachable}"
            return
        low, high = self.interval
        yield (
            f"Estimated chance of reaching the goal: {percent(self.percentage, 2)} of {self.sessions} simulated "
            f"sessions (95% Wilson interval {interval_text(low, high)})"
        )
        if self.unreachable is not None:
            yield f"  0% by arithmetic: {self.unreachable}"


@dataclasses.dataclass
class Exact(Section):
    """The exact distribution of one session on the simulated wheel."""

    exact: ExactOdds | None
    exact_not_computed: str | None  # why `exact` is None
    interval: list[float] | None = dataclasses.field(metadata=text_only())  # None: no estimate to set it against
    unreachable: bool = dataclasses.field(metadata=text_only())
    currency: str = dataclasses.field(default="$", metadata=text_only())
    no_bet: str = dataclasses.field(default="", metadata=text_only())  # why no bet is placed, in words

    def text_lines(self):
        c = self.currency
        e = self.exact
        if e is None:
            if self.unreachable:
                yield (
                    "Exact probability: 0% by the arithmetic above; the other figures were not computed: "
                    f"{self.exact_not_computed}"
                )
            else:
                yield f"Exact probability: not computed, {self.exact_not_computed}"
            return
        yield f"Exact probability on the simulated wheel (18 winning numbers of 37): {self._against_interval(e)}"
        yield (
            f"Exact expected profit of a session: {shown_money(c, e.expected_profit, e.bounds, 'expected_profit')} "
            f"over {shown(e.expected_bets, e.bounds, 'expected_bets')} bets on average "
            f"({plural(e.states, 'session state')})"
        )
        if e.p_no_bet == 1:
            yield f"  no bet is placed: {self.no_bet}; the session ends at its initial balance"
        else:
            # The stop count or the floor ends every session that bets: each is short of 100% if the other can.
            b = e.bounds
            stop_short = possible(e.p_loss_floor, b, "p_loss_floor")
            floor_short = possible(e.p_stop_reached, b, "p_stop_reached")
            stop = shown_percent(e.p_stop_reached, b, "p_stop_reached", 100, short=stop_short)
            floor = shown_percent(e.p_loss_floor, b, "p_loss_floor", 100, short=floor_short)
            yield (
                f"  P(ending in profit) {shown_percent(e.p_profit, e.bounds, 'p_profit', 100)}   "
                f"P(stop count reached) {stop}   P(ended at the loss floor) {floor}"
            )
        q = e.quantiles
        yield (
            f"  profit's standard deviation {shown_money(c, e.sd_profit, e.bounds, 'sd_profit', money)}; "
            f"final balance 5% / 50% / 95% quantiles: "
            f"{money(c, q['5'])} / {money(c, q['50'])} / {money(c, q['95'])}"
        )
        yield (
            f"  expected amount wagered {shown_money(c, e.expected_wagered, e.bounds, 'expected_wagered', money)}; "
            f"house edge paid: {e.house_edge_words()}"
        )
        yield from length_lines(c, e.length())

    def _against_interval(self, e: ExactOdds) -> str:
        """The exact P(goal), and whether it lies inside the estimate's interval."""
        if self.interval is None:
            return shown_percent(e.percentage, e.bounds, "percentage")
        low, high = self.interval
        bounds = ""
        if e.percentage is None:  # somewhere from 0 to its bound
            inside = low == 0 and e.bounds.get("percentage", math.inf) <= high
            shown_goal = shown_percent(None, e.bounds, "percentage")
        else:
            inside = low <= e.percentage <= high
            # Enough places that the figure and the bounds compare as printed as they do as numbers.
            places = placed_relation(e.percentage, low, high)
            shown_goal = exact_percent(e.percentage, places)
            if places > 4 or min(abs(e.percentage - low), abs(e.percentage - high)) < 0.01:
                # Close to a bound: the bounds as the estimate printed them could tell the other story.
                bounds = f" ({interval_text(low, high, places)})"
        return f"{shown_goal} — {'inside' if inside else 'outside'} the interval{bounds}"


def _others_possible(live: LiveFigures, word: str) -> bool:
    """Some other outcome word is possible: this one is short of 100%."""
    return any(possible(live.outcomes[other], live.bounds, other) for other in OUTCOME_WORDS if other != word)


def _shares(check: LiveCheck) -> str:
    return "   ".join(f"{word} {percent(100 * check.observed[word], 2)}" for word in OUTCOME_WORDS)


@dataclasses.dataclass
class Live(Section):
    """The same session under live-table rules, and sessions played to check it."""

    live: LiveFigures | None
    live_not_computed: str | None
    live_estimate: LiveCheck | None  # played sessions standing in for live odds not computed
    currency: str = dataclasses.field(default="$", metadata=text_only())

    def text_lines(self):
        c = self.currency
        if self.live is None:
            if self.live_not_computed is not None:
                yield f"Live-table odds: not computed, {self.live_not_computed}"
            k = self.live_estimate
            if k is not None:
                yield (
                    f"  estimated instead from {plural(k.sessions, 'session')} played on the virtual table: "
                    f"{_shares(k)}; goal reached {percent(k.percentage, 2)}; mean profit {money(c, k.mean_profit)}"
                )
                yield outcome_legend()
            return
        v = self.live
        rules = [f"{v.wheel} zero", f"table limit {stake_money(c, v.max_stake)}"]
        if v.la_partage:
            rules.append(options.la_partage_words(v.wheel))
        yield f"Live-table odds, exact ({', '.join(rules)}; the outcome word the live report carries):"
        yield "  " + "   ".join(
            f"{word} {shown_percent(v.outcomes[word], v.bounds, word, 100, short=_others_possible(v, word))}"
            for word in OUTCOME_WORDS
        )
        yield outcome_legend()
        if v.difference is None:
            versus = (
                "the simulator's exact figure is "
                f"{shown_percent(v.simulator_percentage, v.bounds, 'simulator_percentage')}"
            )
        elif v.difference == 0:
            versus = f"the same as the simulator's exact {exact_percent(v.simulator_percentage)}"
        else:
            versus = (
                f"{'+' if v.difference > 0 else '−'}{points(v.difference)} points from the simulator's exact "
                f"{exact_percent(v.simulator_percentage)}"
            )
        yield (
            f"  P(reaching the goal) {shown_percent(v.percentage, v.bounds, 'percentage')}: {versus} "
            f"(the simulator has no table limit, no la partage, one zero)"
        )
        edge = "" if v.house_edge is None else f"; profit ÷ wagered {exact_percent(100 * v.house_edge)}"
        yield (
            f"  expected profit {shown_money(c, v.expected_profit, v.bounds, 'expected_profit')}, expected amount "
            f"wagered {shown_money(c, v.expected_wagered, v.bounds, 'expected_wagered', money)} over "
            f"{shown(v.expected_bets, v.bounds, 'expected_bets')} bets{edge}"
        )
        yield from length_lines(c, v.length())
        if v.check is not None:
            k = v.check
            if k.too_few:
                judgement = (
                    f"too small a check to judge: at least {SMALLEST_CHECK} sessions are needed "
                    f"for a verdict in standard errors"
                )
            else:
                judgement = verdict_text(Verdict(k.within, k.worst, k.worst_standard_errors))
            yield (
                f"  check on the virtual table, {plural(k.sessions, 'played session')}: {_shares(k)}; mean profit "
                f"{money(c, k.mean_profit)} — {judgement}"
            )


@dataclasses.dataclass
class QuitFigures:
    """The module's stakes played by one who stops as soon as the balance
    reaches initial balance + goal. As in ExactOdds, each figure is good to
    1e-9 relative or None with its bound in `bounds`; P(goal) is a fraction."""

    rules: str  # "simulator" or "live"
    p_goal: float | None
    p_profit: float | None
    expected_profit: float | None
    sd_profit: float | None
    expected_bets: float | None
    expected_wagered: float | None
    bounds: dict[str, float]
    not_computed: str | None  # why there are no figures


@dataclasses.dataclass
class QuitAtGoal(Section):
    """Quitting at the goal, a way of playing beside the module's sessions."""

    quit_at_goal: QuitFigures | None  # None: not asked for
    currency: str = dataclasses.field(default="$", metadata=text_only())
    rules_text: str = dataclasses.field(default="the simulator's rules", metadata=text_only())

    def text_lines(self):
        q = self.quit_at_goal
        if q is None:
            return
        c = self.currency
        head = (
            f"If you quit as soon as the goal is reached (a way of playing the module's own sessions do not "
            f"follow; exact, {self.rules_text}):"
        )
        if q.not_computed is not None:
            yield f"{head} not computed, {q.not_computed}"
            return
        yield head
        yield (
            f"  P(goal) {shown_percent(q.p_goal, q.bounds, 'p_goal', 100)}   "
            f"P(profit) {shown_percent(q.p_profit, q.bounds, 'p_profit', 100)}   "
            f"expected profit {shown_money(c, q.expected_profit, q.bounds, 'expected_profit')} "
            f"(standard deviation {shown_money(c, q.sd_profit, q.bounds, 'sd_profit', money)})"
        )
        yield (
            f"  expected bets {shown(q.expected_bets, q.bounds, 'expected_bets', '.2f')}   expected amount "
            f"wagered {shown_money(c, q.expected_wagered, q.bounds, 'expected_wagered', money)}"
        )


def quit_rules_text(args) -> str:
    if not args.live:
        return "the simulator's rules"
    wheel = options.wheel_name(args.wheel)
    rules = [f"{wheel} zero", f"table limit {stake_money(args.currency, args.max_stake)}"]
    return "live-table rules, " + ", ".join(rules + ([options.la_partage_words(wheel)] if args.la_partage else []))


def quit_at_goal_figures(args, stop: int, progress: Progress) -> QuitFigures:
    """The session quitting at the goal, on the module's own books: the
    simulator's rules, or with --live the table's (its limit, wheel and zero
    rule, la partage included)."""
    amounts = (args.base_unit, args.initial_balance, args.goal, args.max_loss)
    rules = "live" if args.live else "simulator"
    w, reason = exact_or_reason(
        lambda report: quitting_at_goal(*amounts, stop, options.table_rules(args), progress=report),
        progress,
        "exact walk, quitting at the goal",
    )
    if w is None:
        return QuitFigures(rules, *([None] * len(QUIT_FIGURES)), bounds={}, not_computed=reason)
    return QuitFigures(rules, *(getattr(w, name) for name in QUIT_FIGURES), bounds=dict(w.bounds), not_computed=None)


def house_edge_check(figures, rational: dict[str, str] | None, amounts, edge: Fraction) -> tuple[str, float | None]:
    """Expected profit / expected wagered against the wheel's edge: equal
    whenever every win pays exactly its stake, which rounding to cents can
    break for float amounts. `rational`: the figures as exact fractions
    (text), or None. The verdict's word and the gap."""
    measured = figures.house_edge
    wanted = -edge
    if measured is None:
        if figures.expected_profit is None or figures.expected_wagered is None:
            return "bounded", None
        return "no_bets", None
    gap = measured - float(wanted)
    if rational:
        ratio = Fraction(rational["expected_profit"]) / Fraction(rational["expected_wagered"])
        if ratio == wanted:
            return "exact", 0.0  # the float figures' own gap is rounding in the walk
    if math.isclose(measured, float(wanted), rel_tol=1e-9, abs_tol=1e-15):
        return "holds", gap
    if all(isinstance(amount, int) for amount in amounts):
        return "wrong", gap
    return "rounding", gap


def exact_figures(
    args, base_unit, stop: int, progress: Progress, label: str = "exact", *, byte_budget: int | None = None
):
    """The exact distribution of one simulated session, or None and why not."""
    amounts = (base_unit, args.initial_balance, args.goal, args.max_loss)
    budget = {} if byte_budget is None else {"byte_budget": byte_budget}
    d, reason = exact_or_reason(lambda report: distribution(*amounts, stop, progress=report, **budget), progress, label)
    if d is None:
        return None, None, reason
    fractions = None
    if d.states <= RATIONAL_STATES and d.sweeps == 1:
        try:
            fractions = exact_fractions(*amounts, stop)
        except ValueError:  # digits past what a text may hold, or a chain with no finite exact walk
            pass
    edge = Wheel().house_edge
    check, gap = house_edge_check(d, fractions, amounts, edge)
    # The first stake is placed or not: no bet at all is one end, not a fall to the floor.
    no_bet = 1.0 if d.expected_bets == 0 else 0.0
    figures = ExactOdds(
        percentage=d.percentage,
        p_profit=d.p_profit,
        p_stop_reached=d.p_stop_reached,
        p_loss_floor=None if d.p_loss_floor is None else d.p_loss_floor - no_bet,
        p_no_bet=no_bet,
        expected_profit=d.expected_profit,
        sd_profit=d.sd_profit,
        expected_bets=d.expected_bets,
        expected_wagered=d.expected_wagered,
        quantiles={str(q): v for q, v in d.quantiles.items()},
        house_edge=d.house_edge,
        house_edge_check=check,
        house_edge_gap=gap,
        error_bound=d.error_bound,
        states=d.states,
        rational=fractions,
        bounds=d.bounds,
        wheel_edge=-edge,
        **length_figures(args, stop, progress, expected_bets=d.expected_bets).fields(),
    )
    return figures, d, None


def live_table(args) -> followed.LiveTable:
    return followed.LiveTable(
        max_stake=args.max_stake, la_partage=args.la_partage, zeros=args.wheel.zeros, currency=args.currency
    )


def live_figures(args, stop: int, progress: Progress, modules) -> tuple[LiveFigures | None, str | None]:
    wheel = options.live_wheel(args)
    amounts = (args.base_unit, args.initial_balance, args.goal, args.max_loss)
    odds, reason = exact_or_reason(
        lambda report: live_odds(*amounts, stop, max_stake=args.max_stake, wheel=wheel, progress=report),
        progress,
        "live odds",
    )
    if odds is None:
        return None, reason
    words = {word: odds.outcomes[word] for word in OUTCOME_WORDS}
    figures = LiveFigures(
        outcomes=words,
        percentage=odds.percentage,
        expected_profit=odds.expected_profit,
        expected_wagered=odds.expected_wagered,
        p_profit=odds.p_profit,
        expected_bets=odds.expected_bets,
        sd_profit=odds.sd_profit,
        simulator_percentage=odds.simulator_percentage,
        difference=None
        if odds.percentage is None or odds.simulator_percentage is None
        else odds.percentage - odds.simulator_percentage,
        house_edge=None
        if odds.expected_profit is None or not odds.expected_wagered
        else odds.expected_profit / odds.expected_wagered,
        wheel=options.wheel_name(wheel),
        la_partage=args.la_partage,
        la_partage_on=options.la_partage_on(options.wheel_name(wheel), args.la_partage),
        max_stake=args.max_stake,
        error_bound=odds.error_bound,
        check=None,
        bounds=odds.bounds,
        **length_figures(args, stop, progress, wheel=wheel, expected_bets=odds.expected_bets).fields(),
    )
    if args.check:
        figures.check = live_check(args, stop, progress, modules, figures)
    return figures, None


def live_check(args, stop: int, progress: Progress, modules, figures: LiveFigures | None) -> LiveCheck:
    """Sessions played by the module on the virtual table against the exact
    odds, or standing in for them when they could not be computed."""
    n = args.check
    amounts = (args.base_unit, args.initial_balance, args.goal, args.max_loss)
    played = followed.live_sessions(
        modules,
        live_table(args),
        amounts,
        stop,
        n,
        args.seed,
        on_session=lambda done: progress.show(f"live check: {done:,} of {n:,} sessions played"),
    )
    progress.finish()
    observed = {word: sum(s.outcome == word for s in played) / n for word in OUTCOME_WORDS}
    mean = sum(s.final_balance - args.initial_balance for s in played) / n
    reached = 100 * sum(s.reached for s in played) / n
    if figures is None or n < SMALLEST_CHECK:
        return LiveCheck(
            sessions=n,
            seed=args.seed,
            observed=observed,
            mean_profit=mean,
            percentage=reached,
            within=None,
            too_few=n < SMALLEST_CHECK,
            worst=None,
            worst_standard_errors=None,
        )
    gaps = []
    for word in OUTCOME_WORDS:
        p = figures.outcomes[word]
        if p is not None:
            gaps.append((word, observed[word] - p, math.sqrt(p * (1 - p) / n)))
            continue
        # Known only to lie below its bound (which may pass 1 by the walk's error):
        # only a share above the bound is off.
        bound = min(figures.bounds.get(word, 1.0), 1.0)
        gaps.append((word, max(observed[word] - bound, 0.0), math.sqrt(bound * (1 - bound) / n)))
    if figures.expected_profit is not None and figures.sd_profit is not None:
        gaps.append(("mean profit", mean - figures.expected_profit, figures.sd_profit / math.sqrt(n)))
    judged = verdict(gaps, n)
    return LiveCheck(
        sessions=n,
        seed=args.seed,
        observed=observed,
        mean_profit=mean,
        percentage=reached,
        within=judged.within,
        too_few=False,
        worst=judged.worst,
        worst_standard_errors=judged.worst_standard_errors,
    )


def check_live_options(args) -> None:
    options.check_table(args)
    options.check_live_rules(args)
    if not args.live:
        if args.check is not None:
            raise UsageError("--check plays live sessions: give --live")
    elif args.check is None:
        args.check = LIVE_CHECK_SESSIONS


def beside(path: pathlib.Path, tag: str) -> pathlib.Path:
    """The file written beside `path`: its name with `tag` before the suffix."""
    return path.with_name(f"{path.stem}-{tag}{path.suffix}")


def check_files(args) -> tuple[pathlib.Path | None, pathlib.Path | None]:
    """Every file asked for, checked before any work; the pictures' paths
    (the distribution's, the bet count's)."""
    picture = bets_picture = None
    if args.png is not None:
        picture, bets_picture = args.png, beside(args.png, "bets")
        outputs.check_picture(picture)
        outputs.check_picture(bets_picture, "bet-count picture")
    elif args.out is not None:
        outputs.check_pictures()
        outputs.check_folder(args.out, "picture folder", (PICTURE, BETS_PICTURE))
        picture, bets_picture = args.out / PICTURE, args.out / BETS_PICTURE
    length_csv = None
    if args.csv is not None:
        length_csv = beside(args.csv, "length")
        outputs.check_file(args.csv, "CSV")
        outputs.check_file(length_csv, "length CSV")
    outputs.check_apart(
        [(picture, "picture"), (bets_picture, "bet-count picture"), (args.csv, "CSV"), (length_csv, "length CSV")]
    )
    return picture, bets_picture


@dataclasses.dataclass
class OddsFiles(outputs.Files):
    """The distribution's files and, beside them, the length figures'."""

    bets_picture: pathlib.Path | None = None
    length_csv: pathlib.Path | None = None

    def text_lines(self):
        if self.picture is not None:
            yield f"Picture: {self.picture.resolve()}"
        if self.bets_picture is not None:
            yield f"Bet-count picture: {self.bets_picture.resolve()}"
        if self.csv is not None:
            yield f"CSV: {self.csv.resolve()}"
        if self.length_csv is not None:
            yield f"Length CSV: {self.length_csv.resolve()}"
        yield from outputs.not_written_lines(self.files_not_written)


def run(args):
    options.check_amounts(args)
    check_live_options(args)
    picture, bets_picture = check_files(args)
    progress = progress_for(args)
    modules = host_session.load_modules()
    follow = picture is not None or args.csv is not None or args.drawings
    with host_session.data_folder(args.appdata) as form:
        option, stop = options.form_choice(form.saved_form() if args.appdata else None, args, form.path)
        form.save(option, stop)
        yield Note(f"Amounts: {amounts_line(args)}; the session stops after {wins_in_a_row(stop)}")
        note = options.staking_note(args.currency, args.base_unit)
        if note:
            yield Note(f"  ({note})")
        percentage, finals = module_estimate(args, modules, form, progress, follow) if args.estimate else (None, None)
    successes = interval = None
    if percentage is not None:
        successes = round(percentage * REPETITION / 100)
        interval = [100 * bound for bound in wilson_interval(successes, REPETITION)]
    unreachable = options.unreachable(
        args.base_unit, args.initial_balance, args.goal, args.max_loss, stop, args.currency
    )
    estimate = Estimate(
        base_unit=args.base_unit,
        initial_balance=args.initial_balance,
        goal=args.goal,
        max_loss=args.max_loss,
        stop=stop,
        sessions=REPETITION,
        percentage=percentage,
        successes=successes,
        interval=interval,
        unreachable=unreachable,
    )
    # The estimate is worth having even when the exact walk is refused.
    yield estimate
    exact, walked, reason = exact_figures(args, args.base_unit, stop, progress)
    first = round(args.base_unit, 2)
    yield Exact(
        exact,
        reason,
        interval=estimate.interval,
        unreachable=unreachable is not None,
        currency=args.currency,
        no_bet=f"the first stake {stake_money(args.currency, first)} is more than the loss limit "
        f"{money(args.currency, args.max_loss)}",
    )
    # Its key in every JSON answer, null without --quit-at-goal.
    yield QuitAtGoal(
        quit_at_goal_figures(args, stop, progress) if args.quit_at_goal else None,
        args.currency,
        quit_rules_text(args),
    )
    live = Live(None, None, None, currency=args.currency)  # every key in the JSON answer, with or without --live
    if args.live:
        live.live, live.live_not_computed = live_figures(args, stop, progress, modules)
        if live.live is None and args.check:
            live.live_estimate = live_check(args, stop, progress, modules, None)
    yield live
    laws = {}
    if exact is not None and exact.law is not None:
        laws["simulator"] = exact.law
    if live.live is not None and live.live.law is not None:
        laws["live"] = live.live.law
    if walked is not None and (finals is not None or not args.estimate):
        yield write_files(args, walked, finals, picture, stop, laws, bets_picture)
        if args.drawings:
            yield Drawings(drawings(args, walked, finals, stop, laws))
    else:
        writes = outputs.Writes()
        for path in (picture, bets_picture, args.csv, None if args.csv is None else beside(args.csv, "length")):
            if path is not None:
                writes.skip(path, "the exact distribution was not computed")
        yield OddsFiles(files_not_written=writes.not_written)


def module_estimate(args, modules, form, progress: Progress, follow: bool):
    """The module's success percentage, and with `follow` the final balance
    of each of its sessions (else None)."""
    ascendra = modules["Ascendra"]
    if args.seed is not None:
        modules["Quotalis"].seed(args.seed)
    tally = host_session.SessionTally(
        ascendra.Ascendra_Simulator,
        REPETITION,
        on_session=lambda done: progress.show(f"simulating: {done:,} of {REPETITION:,} sessions"),
    )
    rebind = {"time": host_session.HostClock(form, pace=0)}
    if progress.enabled and not follow:
        rebind["Ascendra_Simulator"] = tally
    finals = None
    try:
        with host_session.rebound(ascendra, **rebind), module_output(args):
            if follow:
                # The percentage's own sessions, each one's final balance kept.
                with followed.followed_simulator(
                    modules, args.base_unit, args.initial_balance, args.goal, then=tally if progress.enabled else None
                ) as follower:
                    percentage = ascendra.Ascendra_Percentage(
                        args.base_unit, args.initial_balance, args.goal, args.max_loss, module_quiet(args)
                    )
                finals = follower.finals
            else:
                percentage = ascendra.Ascendra_Percentage(
                    args.base_unit, args.initial_balance, args.goal, args.max_loss, module_quiet(args)
                )
    finally:
        progress.finish()
    return percentage, finals


def _simulated(finals) -> tuple:
    # The simulated sessions' final balances; none when the estimate was not run.
    return () if finals is None else finals.balances


def length_rows(laws: dict[str, SessionLength], spin_seconds: float):
    """Every value of each length figure's law with its probability, by rule set."""
    for rules, law in laws.items():
        for n, p in law.bets_law:
            yield rules, "bets", n, n * spin_seconds / 60, repr(p)
        for stake, p in law.peak_law:
            yield rules, "peak_stake", stake, None, repr(p)
        for balance, p in law.lowest_law:
            yield rules, "lowest_balance", balance, None, repr(p)


def drawings(args, walked, finals, stop: int, laws) -> dict:
    """The distribution's picture and the bet count's (when the length figures
    exist), each a chart function with its data, by name."""
    from ..charts import bets_chart, distribution_chart

    c = args.currency
    amounts = (
        f"base unit {stake_money(c, args.base_unit)}, balance {money(c, args.initial_balance)}, goal "
        f"{money(c, args.goal)}, loss limit {money(c, args.max_loss)}, stop after {wins_in_a_row(stop)}"
    )
    simulated = _simulated(finals)
    shown = f" and {plural(len(simulated), 'simulated session')}" if finals is not None else ""
    found = {
        "odds": partial(
            distribution_chart,
            walked.balances,
            walked.probabilities,
            simulated,
            initial_balance=args.initial_balance,
            target=args.initial_balance + args.goal,
            currency=c,
            title=f"Final balance of one session: exact distribution{shown}\n{amounts}",
        )
    }
    if laws:
        first = next(iter(laws.values()))
        marks = {f"{q}% quantile": first.bets.quantiles[q] for q in (5, 50, 95)}
        found["odds-bets"] = partial(
            bets_chart,
            {f"{rules} rules": law.bets_law for rules, law in laws.items()},
            {name: value for name, value in marks.items() if value is not None},
            title=f"Bets in one session: exact distribution\n{amounts}",
        )
    return found


def write_files(args, walked, finals, picture, stop: int, laws, bets_picture) -> outputs.Files:
    """The pictures and the CSVs, each on its own: one that fails leaves the others."""
    files = OddsFiles()
    writes = outputs.Writes()
    drawn = drawings(args, walked, finals, stop, laws)
    if picture is not None:
        from ..charts import save_png

        files.picture = writes.attempt(picture, save_png, picture, drawn["odds"])
    if args.csv is not None:
        counts: dict = {}
        for balance in _simulated(finals):
            counts[balance] = counts.get(balance, 0) + 1
        rows = [(balance, repr(p), counts.pop(balance, 0)) for balance, p in zip(walked.balances, walked.probabilities)]
        rows += [(balance, 0.0, n) for balance, n in sorted(counts.items())]  # none expected: the books agree
        header = ("final_balance", "exact_probability", "simulated_sessions")
        files.csv = writes.attempt(args.csv, write_csv, args.csv, header, rows)
        length_csv = beside(args.csv, "length")
        if laws:
            header = ("rules", "figure", "value", "minutes", "exact_probability")
            rows = list(length_rows(laws, args.spin_seconds))
            files.length_csv = writes.attempt(length_csv, write_csv, length_csv, header, rows)
        else:
            writes.skip(length_csv, "the length figures were not computed")
    if bets_picture is not None:
        if laws:
            from ..charts import save_png

            files.bets_picture = writes.attempt(bets_picture, save_png, bets_picture, drawn["odds-bets"])
        else:
            writes.skip(bets_picture, "the length figures were not computed")
    files.files_not_written = writes.not_written
    return files
