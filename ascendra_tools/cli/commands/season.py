"""`ascendra season`: sessions with the same settings played back to back from
one bankroll, exactly: the season's total profit, the chance of being ahead,
of ruin and of the season's goal, the sessions and hours it takes; checked
against seasons played on the virtual table."""

from __future__ import annotations

import dataclasses
import functools
import math
import pathlib
import random
import time
from fractions import Fraction
from functools import partial

from ascendra_tools.exact import rules
from ascendra_tools.exact.season import FAN_QUANTILES, QUANTILES, Figure, SeasonTooLarge, Steps, system_season
from ascendra_tools.exact.season_law import CENT, SessionLawRefused, cents
from ascendra_tools.exact.statistics import (
    SMALLEST_SAMPLE,
    Verdict,
    mean_interval,
    quantile_interval,
    verdict,
    verdict_text,
    wilson_interval,
)
from ascendra_tools.exact.systems import RULES
from ascendra_tools.exact.walk import decimal_value
from ascendra_tools.host import followed
from ascendra_tools.host import session as host_session
from ascendra_tools.host.system_play import play_system

from .. import options, outputs
from ..errors import UsageError
from ..options import CHECK_SEASONS, CHECK_SESSIONS, ESTIMATE_SEASONS, ESTIMATE_SECONDS
from ..render import (
    Drawings,
    Note,
    Section,
    amounts_line,
    count,
    interval_text,
    money,
    money4,
    money_between,
    percent,
    percent_between,
    plural,
    progress_for,
    stake_money,
    text_only,
    wins_in_a_row,
)

DESCRIPTION = (
    "Plays N sessions of one betting system (--system, the module's own by default) with the same settings "
    "back to back from a bankroll, exactly: a session starts only "
    "while the bankroll covers the loss limit; the season stops early at its goal (--season-goal) or once "
    "the time played reaches a budget (--hours). Prints the distribution of the season's total profit "
    "(mean, standard deviation, 5/50/95% quantiles), P(ahead at the end), P(ruin), P(season goal), the "
    "expected sessions, hours and loss per hour, and checks every figure against seasons played on the "
    "virtual table (--check); when the exact figures cannot be computed, those seasons give estimates with "
    "their 95% intervals. The amounts, --bankroll, --season-goal, --hours and --spin-seconds are read as "
    "typed (0.1 is a tenth). --png draws the running total's quantiles, --csv writes them."
)


def parents():
    return [
        options.amounts_parent(),
        options.form_parent(),
        options.system_parent(),
        options.season_parent(),
        options.run_parent(),
    ]


def add_arguments(parser) -> None:
    group = parser.add_argument_group("files")
    group.add_argument(
        "--png", type=pathlib.Path, default=None, metavar="FILE", help="write the running total's fan chart to FILE"
    )
    group.add_argument(
        "--csv",
        type=pathlib.Path,
        default=None,
        metavar="FILE",
        help="write the running total's quantiles and the stops' probabilities per session to FILE",
    )


# -- sections ---------------------------------------------------------------------


@dataclasses.dataclass
class SeasonSection(Section):
    """The season's exact figures; a figure outside the accuracy contract is
    None, with the range it lies in under `bound`."""

    sessions: int
    system: str  # the betting system every session plays
    line: list[int] | None  # the Labouchere line it plays, None for every other system
    bankroll: int | float | None
    season_goal: int | float | None
    hours: int | float | None
    spin_seconds: float
    p_ahead: float | None
    p_ruin: float | None
    p_season_goal: float | None  # None without --season-goal too
    p_time_budget: float | None  # P(stopped by --hours)
    expected_total: float | None
    sd_total: float | None
    quantiles: dict[str, float | None] | None  # "5", "50", "95" -> the season's total profit
    expected_sessions: float | None
    sd_sessions: float | None
    expected_bets: float | None
    expected_hours: float | None
    loss_per_hour: float | None  # -expected_total / expected_hours
    loss_per_hour_not_computed: str | None
    bound: dict[str, list[float]]  # figure -> [lowest, highest] it may be, for figures shown as bounds
    books: str | None  # "cents" or "binary": the unit session profits are summed in
    states: int | None
    season_not_computed: str | None
    currency: str = dataclasses.field(default="$", metadata=text_only())

    def text_lines(self):
        c = self.currency
        stops = [
            "unlimited bankroll"
            if self.bankroll is None
            else f"bankroll {money(c, self.bankroll)}, a session starts while it covers the loss limit"
        ]
        if self.season_goal is not None:
            stops.append(f"season goal {money(c, self.season_goal)}")
        if self.hours is not None:
            stops.append(f"time budget {plural(self.hours, 'hour')} at {self.spin_seconds:g} s a spin")
        playing = "" if self.system == "ascendra" else f" of {system_words(self.system, self.line)}"
        yield f"Season of {plural(self.sessions, 'session')}{playing} ({'; '.join(stops)}):"
        if self.season_not_computed is not None:
            yield f"  exact figures: not computed, {self.season_not_computed}"
            return
        b = self.bound
        q = self.quantiles or {}
        quantiles = " / ".join(money_between(c, q.get(str(k)), b.get(f"quantile_{k}")) for k in QUANTILES)
        yield (
            f"  total profit: expected {money_between(c, self.expected_total, b.get('expected_total'), money4)}, "
            f"standard deviation {money_between(c, self.sd_total, b.get('sd_total'))}; "
            f"5% / 50% / 95% quantiles {quantiles}"
        )
        line = f"  P(ahead at the end) {percent_between(self.p_ahead, b.get('p_ahead'))}"
        if self.bankroll is not None:
            line += f"   P(ruin: the bankroll stops the season) {percent_between(self.p_ruin, b.get('p_ruin'))}"
        if self.season_goal is not None:
            line += f"   P(season goal reached) {percent_between(self.p_season_goal, b.get('p_season_goal'))}"
        if self.hours is not None:
            line += f"   P(time budget spent) {percent_between(self.p_time_budget, b.get('p_time_budget'))}"
        yield line
        sessions = (
            "not computed"
            if self.expected_sessions is None
            else f"{count(self.expected_sessions, 4)} of {self.sessions:,}"
        )
        bets = "not computed" if self.expected_bets is None else count(self.expected_bets)
        hours = "not computed" if self.expected_hours is None else count(self.expected_hours, 4)
        yield f"  expected sessions played {sessions}; expected spins {bets}, {hours} hours"
        if self.loss_per_hour is not None:
            yield f"  expected loss per hour {money4(c, self.loss_per_hour)}"
        else:
            yield f"  expected loss per hour: not computed, {self.loss_per_hour_not_computed}"
        unit = "whole cents" if self.books == "cents" else "exact binary fractions of the float balances"
        yield f"  (exact: session profits summed in {unit}; {self.states:,} season states walked)"


def system_words(name: str, line) -> str:
    """A system as the season names it: its name, and the line it plays."""
    return name if line is None else f"{name} (line {','.join(map(str, line))})"


@dataclasses.dataclass
class SeasonCheck:
    """Seasons played through the module: the exact season figures tested
    against them, or, when those were not computed, estimates from them."""

    seasons: int
    sessions_played: int
    seed: int | None
    # figure -> its value over the played seasons ("quantile_5" ... for the final total's quantiles)
    observed: dict[str, float]
    intervals: dict[str, list[float]]  # figure -> its 95% interval
    estimate: bool  # the seasons stand in for exact figures that were not computed
    time_budget_reached: bool  # fewer seasons than asked: the estimate's time ran out
    within: bool | None  # every figure within 4 standard errors (None: no exact figures, or too few seasons)
    worst: str | None
    worst_standard_errors: float | None


@dataclasses.dataclass
class CheckSection(Section):
    """The played seasons, as their own section."""

    check: SeasonCheck | None
    season_goal: bool = dataclasses.field(default=False, metadata=text_only())
    bankroll: bool = dataclasses.field(default=False, metadata=text_only())
    hours: bool = dataclasses.field(default=False, metadata=text_only())
    currency: str = dataclasses.field(default="$", metadata=text_only())

    def text_lines(self):
        k = self.check
        if k is None:
            return
        seasons = f"{plural(k.seasons, 'season')} ({plural(k.sessions_played, 'session')} played"
        if k.estimate:
            budget = f", as many as {ESTIMATE_SECONDS:g} s allowed" if k.time_budget_reached else ""
            yield f"Estimates from {seasons}{budget}) on the virtual table, each with its 95% interval:"
        else:
            yield f"Check on the virtual table, {seasons}), each figure with its 95% interval:"
        if k.seasons == 0:
            yield "  not one season ended within the time allowed: no estimate"
            return
        yield from (f"  {line}" for line in self.observed_lines())
        if k.estimate:
            yield "  (estimates only, the exact figures were not computed)"
        elif k.within is None:
            yield (
                f"  a smoke check, no verdict: fewer than {SMALLEST_SAMPLE} seasons are too few to judge "
                "within 4 standard errors"
            )
        else:
            yield f"  {verdict_text(Verdict(k.within, k.worst, k.worst_standard_errors))}"

    def _share(self, name: str, title: str) -> str:
        o, i = self.check.observed, self.check.intervals
        low, high = (100 * x for x in i[name])
        return f"{title} {percent(100 * o[name], 2)} ({interval_text(low, high)})"

    def _mean(self, name: str, title: str, form) -> str:
        o, i = self.check.observed, self.check.intervals
        return f"{title} {form(o[name])} ({form(i[name][0])} to {form(i[name][1])})"

    def observed_lines(self):
        c = self.currency
        shares = [self._share("p_ahead", "ahead")]
        if self.bankroll:
            shares.append(self._share("p_ruin", "ruin"))
        if self.season_goal:
            shares.append(self._share("p_season_goal", "season goal"))
        if self.hours:
            shares.append(self._share("p_time_budget", "time budget spent"))
        yield ", ".join(shares)
        cash = functools.partial(money, c)
        yield ", ".join(
            [
                self._mean("expected_total", "mean total", cash),
                self._mean("expected_sessions", "mean sessions", "{:,.2f}".format),
                self._mean("expected_bets", "mean spins", "{:,.1f}".format),
            ]
        )
        if self.check.estimate:
            yield "total's quantiles " + ", ".join(
                self._mean(f"quantile_{level}", f"{level}%", cash) for level in QUANTILES
            )


# -- the run ----------------------------------------------------------------------


def check_season_options(args) -> None:
    options.check_amounts(args)
    options.check_system(args)
    if args.bankroll is not None:
        if args.bankroll < 0:
            raise UsageError(f"the bankroll cannot be negative: {args.bankroll}")
        if decimal_value(args.bankroll) < decimal_value(args.max_loss):
            raise UsageError(
                f"the bankroll {args.bankroll} is below one loss limit {args.max_loss}: no session could start"
            )
    if args.season_goal is not None and args.season_goal <= 0:
        raise UsageError(f"the season goal must be more than 0, not {args.season_goal}")
    if args.hours is not None:
        if args.hours <= 0:
            raise UsageError(f"the time budget must be more than 0 hours, not {args.hours}")
        if args.spin_seconds == 0:
            raise UsageError("--hours needs --spin-seconds above 0: at 0 seconds a spin no time passes")
    if args.check is None:
        args.check = default_check(args.sessions)
    if args.png is not None:
        outputs.check_picture(args.png)
    if args.csv is not None:
        outputs.check_file(args.csv, "CSV")
    outputs.check_apart([(args.png, "picture"), (args.csv, "CSV")])


def default_check(sessions: int) -> int:
    """CHECK_SEASONS seasons, or as many as make CHECK_SESSIONS sessions when
    that is fewer (below SMALLEST_SAMPLE seasons, a smoke check)."""
    return max(1, min(CHECK_SEASONS, CHECK_SESSIONS // sessions))


def bets_budget(args) -> int | None:
    """The time budget in spins, on the hours and seconds as typed (0.1
    hours at 36 s a spin is exactly 10 spins): the season stops once its
    spins x the spin time reach the hours."""
    if args.hours is None:
        return None
    return math.ceil(decimal_value(args.hours) * 3600 / decimal_value(args.spin_seconds))


def season_figures(args, system, progress):
    """The season's exact figures: the system's session as the virtual table
    plays it, with each outcome's bets beside its profit under a time budget."""
    amounts = (args.base_unit, args.initial_balance, args.goal, args.max_loss)
    return system_season(
        system,
        amounts,
        args.sessions,
        bankroll=args.bankroll,
        goal=args.season_goal,
        bets_budget=bets_budget(args),
        law_progress=lambda done, expected: progress.show(
            f"season: one session, {done:,} of about {expected:,} states walked"
        ),
        progress=lambda done, total: progress.show(f"season: {done:,} of {total:,} sessions walked"),
    )


def _figure(name: str, figure: Figure, bound: dict) -> float | None:
    if figure.exact:
        return figure.value
    bound[name] = [figure.low, figure.high]
    return None


def season_section(args, system, progress) -> tuple[SeasonSection, object]:
    """The exact figures, or the reason they were not computed."""
    empty = SeasonSection(
        sessions=args.sessions,
        system=system.name,
        line=list(system.line) if system.name == "labouchere" else None,
        bankroll=args.bankroll,
        season_goal=args.season_goal,
        hours=args.hours,
        spin_seconds=args.spin_seconds,
        **dict.fromkeys(
            (
                "p_ahead p_ruin p_season_goal p_time_budget expected_total sd_total quantiles expected_sessions "
                "sd_sessions expected_bets expected_hours loss_per_hour loss_per_hour_not_computed books states "
                "season_not_computed"
            ).split()
        ),
        bound={},
        currency=args.currency,
    )
    try:
        figures = season_figures(args, system, progress)
    except (SessionLawRefused, SeasonTooLarge) as error:
        empty.season_not_computed = str(error.args[0])
        return empty, None
    finally:
        progress.finish()
    s, bound = empty, {}
    s.p_ahead = _figure("p_ahead", figures.p_ahead, bound)
    s.p_ruin = _figure("p_ruin", figures.p_ruin, bound) if args.bankroll is not None else 0.0
    s.p_season_goal = _figure("p_season_goal", figures.p_season_goal, bound) if args.season_goal is not None else None
    s.p_time_budget = _figure("p_time_budget", figures.p_time_budget, bound) if args.hours is not None else None
    s.expected_total = _figure("expected_total", figures.expected_total, bound)
    s.sd_total = _figure("sd_total", figures.sd_total, bound)
    s.quantiles = {}
    for level, (low, high) in figures.quantiles.items():
        if low == high:
            s.quantiles[str(level)] = low
        else:
            s.quantiles[str(level)] = None
            bound[f"quantile_{level}"] = [low, high]
    s.expected_sessions = _figure("expected_sessions", figures.expected_sessions, bound)
    s.sd_sessions = figures.sd_sessions
    s.expected_bets = _figure("expected_bets", figures.expected_bets, bound)
    hours = Figure.number(
        figures.expected_bets.value * args.spin_seconds / 3600, figures.expected_bets.error * args.spin_seconds / 3600
    )
    s.expected_hours = _figure("expected_hours", hours, bound)
    if args.spin_seconds == 0:
        s.loss_per_hour_not_computed = "at 0 seconds a spin no time passes (give --spin-seconds)"
    else:
        total = figures.expected_total
        relative = total.error / abs(total.value) if total.value else math.inf
        relative += hours.error / hours.value if hours.value else math.inf
        value = -total.value / hours.value if hours.value else math.nan
        if math.isnan(value):
            s.loss_per_hour_not_computed = "no spin is ever played"
        else:
            s.loss_per_hour = _figure("loss_per_hour", Figure.number(value, abs(value) * relative), bound)
    s.bound = bound
    s.books = figures.law.books
    s.states = figures.states
    return s, figures


@dataclasses.dataclass(frozen=True)
class PlayedSeason:
    """One season played on the virtual table, on the books of the exact
    figures: whole cents, the stops on the amounts as typed."""

    total: int  # the total profit at its end, in cents
    sessions: int
    spins: int
    ended: str  # "sessions", "ruin", "goal" or "time"
    running: tuple[int, ...]  # the total in cents after each session played


def session_player(args, system, stop: int, option: str, modules):
    """One session of `system` on the virtual table, on the books of the
    exact figures (a single zero, no la partage, no limit a stake reaches):
    a function of the wheel giving (its profit in cents, its spins).
    Ascendra's own sessions are played by the real module; every other
    system by the tool's player, stake by stake."""
    amounts = (args.base_unit, args.initial_balance, args.goal, args.max_loss)
    if system.name == "ascendra":
        # The module ends a session at its table's limit: one that lets every stake of a full run through.
        top = rules.Stakes(args.base_unit)[stop - 1]
        limit = max(options.DEFAULTS["max_stake"], top)
        table = followed.LiveTable(limit, la_partage=False, zeros=1, currency=args.currency, option=option)
        start = cents(round(args.initial_balance, 2))

        def play(wheel) -> tuple[int, int]:
            session = followed.live_session(modules, table, amounts, stop, wheel)
            return cents(session.final_balance) - start, session.spins

        return play
    table = followed.LiveTable(None, la_partage=False, zeros=1, currency=args.currency, option=option)

    def play_other(wheel) -> tuple[int, int]:
        session = play_system(modules["Rotavia"], system, amounts, table, wheel, live=True)
        return cents(session.profit), session.bets

    return play_other


def play_seasons(args, player, modules, progress, count: int, seconds: float | None = None):
    """`count` seasons of sessions played by `player` (`session_player`), by
    the same stops as the exact season; fewer when `seconds` of play run out
    (a season cut short is left out). Returns (seasons, time ran out)."""
    budget = bets_budget(args)
    # The stops in cents, as the exact season reads them: bankroll + total < loss limit is ruin.
    ruin_below = None if args.bankroll is None else (decimal_value(args.max_loss) - decimal_value(args.bankroll)) * 100
    goal = None if args.season_goal is None else decimal_value(args.season_goal) * 100
    deadline = None if seconds is None else time.monotonic() + seconds
    wheel = random.Random(args.seed)
    seasons, played = [], 0
    with followed.live_host(modules):
        while len(seasons) < count:
            total, spins, ended, running = 0, 0, "sessions", []
            while len(running) < args.sessions:
                if deadline is not None and time.monotonic() > deadline:
                    progress.finish()
                    return seasons, True
                if ruin_below is not None and total < ruin_below:
                    ended = "ruin"
                    break
                if budget is not None and spins >= budget:
                    ended = "time"
                    break
                profit, bets = player(wheel)
                total += profit
                spins += bets
                running.append(total)
                played += 1
                if goal is not None and total >= goal:
                    ended = "goal"
                    break
            seasons.append(PlayedSeason(total, len(running), spins, ended, tuple(running)))
            progress.show(f"check: {len(seasons):,} of {count:,} seasons played ({played:,} sessions)")
    progress.finish()
    return seasons, False


def observed_figures(seasons: list[PlayedSeason]) -> tuple[dict[str, float], dict[str, list[float]]]:
    """Each figure over the played seasons, with its 95% interval: Wilson's
    for a share, the normal one for a mean, order statistics for a quantile."""
    n = len(seasons)
    observed, intervals = {}, {}
    shares = {
        "p_ahead": sum(s.total > 0 for s in seasons),
        "p_ruin": sum(s.ended == "ruin" for s in seasons),
        "p_season_goal": sum(s.ended == "goal" for s in seasons),
        "p_time_budget": sum(s.ended == "time" for s in seasons),
    }
    for name, hits in shares.items():
        observed[name] = hits / n
        intervals[name] = list(wilson_interval(hits, n))
    totals = [float(s.total * CENT) for s in seasons]
    means = {
        "expected_total": totals,
        "expected_sessions": [float(s.sessions) for s in seasons],
        "expected_bets": [float(s.spins) for s in seasons],
    }
    for name, values in means.items():
        observed[name] = math.fsum(values) / n
        intervals[name] = list(mean_interval(values))
    ordered = sorted(totals)
    for level in QUANTILES:
        observed[f"quantile_{level}"] = ordered[max(0, math.ceil(n * level / 100) - 1)]
        intervals[f"quantile_{level}"] = list(quantile_interval(ordered, level / 100))
    return observed, intervals


def check_section(seed, seasons: list[PlayedSeason], figures, time_ran_out: bool = False) -> SeasonCheck:
    """The played seasons against the exact figures (None: estimates)."""
    n = len(seasons)
    observed, intervals = observed_figures(seasons) if n else ({}, {})
    result = SeasonCheck(
        seasons=n,
        sessions_played=sum(s.sessions for s in seasons),
        seed=seed,
        observed=observed,
        intervals=intervals,
        estimate=figures is None,
        time_budget_reached=time_ran_out,
        within=None,
        worst=None,
        worst_standard_errors=None,
    )
    if figures is None or n == 0:
        return result
    judged = verdict(_gaps(seasons, figures, observed), n)
    result.within, result.worst = judged.within, judged.worst
    result.worst_standard_errors = judged.worst_standard_errors
    return result


def _gaps(seasons: list[PlayedSeason], figures, observed: dict[str, float]) -> list[tuple[str, float, float]]:
    """(figure, observed - exact, standard error) for every figure tested."""
    n = len(seasons)
    gaps = []
    for name in ("p_ahead", "p_ruin", "p_season_goal", "p_time_budget"):
        p = getattr(figures, name).value
        gaps.append((name, observed[name] - p, math.sqrt(p * (1 - p) / n)))
    gaps.append(
        (
            "expected_total",
            observed["expected_total"] - figures.expected_total.value,
            figures.sd_total.value / math.sqrt(n),
        )
    )
    gaps.append(
        (
            "expected_sessions",
            observed["expected_sessions"] - figures.expected_sessions.value,
            figures.sd_sessions / math.sqrt(n),
        )
    )
    # Spins: by Wald's identities the spins minus the mean spins of the sessions played average 0, with
    # variance (the variance of one session's spins) x E[sessions]; that variance from the played sessions.
    mean_bets = figures.law.expected_bets
    per_session = _session_spins_variance(figures.law)
    if per_session is None:
        per_session = _pooled_variance(seasons)
    excess = sum(s.spins - mean_bets * s.sessions for s in seasons) / n
    gaps.append(("expected_spins", excess, math.sqrt(per_session * figures.expected_sessions.value / n)))
    for level, (low, _high) in figures.quantiles.items():
        exact = figures.cdf(low)
        share = sum(s.total * CENT <= Fraction(low) for s in seasons) / n
        gaps.append((f"quantile {level}%", share - exact, math.sqrt(exact * (1 - exact) / n)))
    return gaps


def _session_spins_variance(law) -> float | None:
    if law.bets is None:
        return None
    mean = law.expected_bets
    return math.fsum(p * (n - mean) ** 2 for p, n in zip(law.probabilities, law.bets))


def _pooled_variance(seasons: list[PlayedSeason]) -> float:
    # Only the seasons' spin totals are kept: the spread of spins per session played, season by season.
    rates = [(s.spins, s.sessions) for s in seasons if s.sessions]
    sessions = sum(count for _, count in rates)
    if sessions < 2:
        return 0.0
    mean = sum(b for b, _ in rates) / sessions
    return max(sum((b - mean * count) ** 2 / count for b, count in rates) / max(1, len(rates) - 1), 0.0)


def estimated_steps(sessions: int, seasons: list[PlayedSeason]) -> Steps:
    """The fan chart's figures from played seasons, session by session:
    stopped seasons keep their total; past the longest season nothing moves."""
    n = len(seasons)
    longest = max(s.sessions for s in seasons)
    played, ruin_by, goal_by, quantiles = [], [], [], []
    for j in range(longest + 1):
        if j:
            played.append(sum(s.sessions >= j for s in seasons) / n)
        ruin_by.append(sum(s.ended == "ruin" and s.sessions <= j for s in seasons) / n)
        goal_by.append(sum(s.ended == "goal" and s.sessions <= j for s in seasons) / n)
        ordered = sorted(0 if j == 0 else s.running[min(j, s.sessions) - 1] if s.sessions else 0 for s in seasons)
        quantiles += [ordered[max(0, math.ceil(n * level / 100) - 1)] for level in FAN_QUANTILES]
    return Steps(sessions, played, ruin_by, goal_by, quantiles, CENT)


def run(args):
    check_season_options(args)
    progress = progress_for(args)
    modules = host_session.load_modules()
    with host_session.data_folder(args.appdata) as form:
        option, stop = options.form_choice(form.saved_form() if args.appdata else None, args, form.path)
    system = options.chosen_system(args, stop)
    yield Note(f"Amounts of each session: {amounts_line(args)}; {playing_words(system, stop)}")
    note = options.staking_note(args.currency, args.base_unit)
    if note:
        yield Note(f"  ({note})")
    section, figures = season_section(args, system, progress)
    yield section
    check, steps = None, None if figures is None else figures.steps
    if args.check:
        player = session_player(args, system, stop, option, modules)
        if figures is None:
            count = max(args.check, ESTIMATE_SEASONS)
            seasons, ran_out = play_seasons(args, player, modules, progress, count, ESTIMATE_SECONDS)
            if seasons:
                steps = estimated_steps(args.sessions, seasons)
        else:
            seasons, ran_out = play_seasons(args, player, modules, progress, args.check)
        check = check_section(args.seed, seasons, figures, ran_out)
    yield CheckSection(
        check,
        season_goal=args.season_goal is not None,
        bankroll=args.bankroll is not None,
        hours=args.hours is not None,
        currency=args.currency,
    )
    estimated = figures is None
    yield write_files(args, steps, system, stop, estimated=estimated)
    if steps is not None:
        yield Drawings({"season": fan_drawing(args, steps, system, stop, estimated=estimated)})


def playing_words(system, stop: int) -> str:
    """How each session plays: Ascendra's stop count, or the system's rules."""
    if system.name == "ascendra":
        return f"it stops after {wins_in_a_row(stop)}"
    line = system.line if system.name == "labouchere" else None
    words = f"the system {system_words(system.name, line)}: {RULES[system.name]}"
    return f"{words}; it stops after {wins_in_a_row(stop)}" if system.name == "ascendra-quit" else words


def fan_drawing(args, steps, system, stop: int, *, estimated: bool = False):
    """The running total's fan chart, a chart function with its data: the
    exact figures, or the estimates from played seasons."""
    from ..charts import fan_chart

    c = args.currency
    bankroll = "unlimited bankroll" if args.bankroll is None else f"bankroll {money(c, args.bankroll)}"
    kind = "estimated from seasons played on the virtual table" if estimated else "exact"
    return partial(
        fan_chart,
        steps,
        currency=c,
        bankroll=args.bankroll,
        season_goal=args.season_goal,
        title=(
            f"Running total of a season of {plural(args.sessions, 'session')}, {bankroll} ({kind})\n"
            f"base unit {stake_money(c, args.base_unit)}, balance {money(c, args.initial_balance)}, "
            f"goal {money(c, args.goal)}, "
            f"loss limit {money(c, args.max_loss)}, {_playing_title(system, stop)}"
        ),
    )


def _playing_title(system, stop: int) -> str:
    if system.name in ("ascendra", "ascendra-quit"):
        quits = ", quitting at the goal" if system.name == "ascendra-quit" else ""
        return f"stop after {wins_in_a_row(stop)}{quits}"
    return system_words(system.name, system.line if system.name == "labouchere" else None)


def write_files(args, steps, system, stop: int, *, estimated: bool = False) -> outputs.Files:
    """The picture and the CSV, each on its own: one that fails leaves the
    other; from the estimates when the exact figures were not computed, and
    none when there are neither."""
    files = outputs.Files()
    writes = outputs.Writes()
    if steps is None:
        for path in (args.png, args.csv):
            if path is not None:
                writes.skip(path, "the exact figures were not computed and no season was played for estimates")
        files.files_not_written = writes.not_written
        return files
    if args.png is not None:
        from ..charts import save_png

        files.picture = writes.attempt(
            args.png, save_png, args.png, fan_drawing(args, steps, system, stop, estimated=estimated)
        )
    if args.csv is not None:
        from ..export import write_season_csv

        files.csv = writes.attempt(args.csv, write_season_csv, args.csv, steps)
    files.files_not_written = writes.not_written
    return files
