"""`ascendra season`: sessions with the same settings played back to back from
one bankroll, exactly: the season's total profit, the chance of being ahead,
of ruin and of the season's goal, the sessions and hours it takes; checked
against seasons played on the virtual table."""

from __future__ import annotations

import dataclasses
import math
import pathlib
import random
from fractions import Fraction
from functools import partial

from ascendra_tools.exact import rules
from ascendra_tools.exact.season import (
    QUANTILES,
    Figure,
    SeasonTooLarge,
    SessionLawRefused,
    joint_session_law,
    season,
    session_law,
)
from ascendra_tools.exact.statistics import within
from ascendra_tools.host import followed
from ascendra_tools.host import session as host_session

from .. import options, outputs
from ..errors import UsageError
from ..render import (
    Drawings,
    Note,
    Section,
    amounts_line,
    count,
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
    "Plays N sessions with the same settings back to back from a bankroll, exactly: a session starts only "
    "while the bankroll covers the loss limit; the season stops early at its goal (--season-goal) or once "
    "the time played reaches a budget (--hours). Prints the distribution of the season's total profit "
    "(mean, standard deviation, 5/50/95% quantiles), P(ahead at the end), P(ruin), P(season goal), the "
    "expected sessions, hours and loss per hour, and checks every figure against seasons played on the "
    "virtual table (--check). --png draws the running total's quantiles, --csv writes them."
)

# Sessions played on the virtual table by default, over all checked seasons.
CHECK_SESSIONS = 400
FAN = (5, 25, 50, 75, 95)


def parents():
    return [options.amounts_parent(), options.form_parent(), options.run_parent()]


def add_arguments(parser) -> None:
    group = parser.add_argument_group("the season")
    group.add_argument(
        "--sessions", type=options.whole_number(1), default=30, metavar="N", help="sessions to play (default 30)"
    )
    group.add_argument(
        "--bankroll",
        type=options.amount,
        default=None,
        metavar="AMOUNT",
        help="the money behind the season; a session starts only while it covers the loss limit "
        "(default: unlimited, no ruin)",
    )
    group.add_argument(
        "--season-goal",
        type=options.amount,
        default=None,
        metavar="AMOUNT",
        help="quit once the season's total profit reaches this",
    )
    group.add_argument(
        "--hours",
        type=options.amount,
        default=None,
        metavar="H",
        help="quit once the time played reaches this many hours (each session is played to its end)",
    )
    group.add_argument(
        "--spin-seconds",
        type=options.seconds,
        default=0.0,
        metavar="SECONDS",
        help="how long one spin takes, 0 to 60, as for play (default 0: instant, so no hours pass)",
    )
    group.add_argument(
        "--check",
        type=options.whole_number(0),
        default=None,
        metavar="N",
        help="play N seasons on the virtual table and test every figure within 4 standard errors "
        f"(default: about {CHECK_SESSIONS} sessions in all; 0: no check)",
    )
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
        yield f"Season of {plural(self.sessions, 'session')} ({'; '.join(stops)}):"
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


@dataclasses.dataclass
class SeasonCheck:
    """Seasons played through the module against the exact season figures."""

    seasons: int
    sessions_played: int
    seed: int | None
    observed: dict[str, float]  # figure -> its value over the played seasons
    within: bool | None  # every figure within 4 standard errors (None: no exact figures)
    worst: str | None
    worst_standard_errors: float | None


@dataclasses.dataclass
class CheckSection(Section):
    """The played seasons' check, as its own section."""

    check: SeasonCheck | None
    currency: str = dataclasses.field(default="$", metadata=text_only())

    def text_lines(self):
        k = self.check
        if k is None:
            return
        o = self.observed_words()
        head = f"Check on the virtual table, {k.seasons:,} seasons ({k.sessions_played:,} sessions played): {o}"
        if k.within is None:
            yield f"{head} — estimates only, the exact figures were not computed"
        else:
            verdict = "all within 4 standard errors" if k.within else "NOT all within 4 standard errors"
            yield f"{head} — {verdict} (furthest: {k.worst}, {k.worst_standard_errors:.2f} standard errors)"

    def observed_words(self) -> str:
        o, c = self.check.observed, self.currency
        words = [
            f"ahead {percent(100 * o['p_ahead'], 2)}",
            f"ruin {percent(100 * o['p_ruin'], 2)}",
            f"season goal {percent(100 * o['p_season_goal'], 2)}",
            f"mean total {money(c, o['expected_total'])}",
            f"mean sessions {o['expected_sessions']:.2f}",
            f"mean spins {o['expected_bets']:.1f}",
        ]
        return ", ".join(words)


# -- the run ----------------------------------------------------------------------


def check_season_options(args) -> None:
    options.check_amounts(args)
    if args.bankroll is not None:
        if args.bankroll < 0:
            raise UsageError(f"the bankroll cannot be negative: {args.bankroll}")
        if args.bankroll < args.max_loss:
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
        args.check = max(1, math.ceil(CHECK_SESSIONS / args.sessions))
    if args.png is not None:
        outputs.check_picture(args.png)
    if args.csv is not None:
        outputs.check_file(args.csv, "CSV")
    outputs.check_apart([(args.png, "picture"), (args.csv, "CSV")])


def bets_budget(args) -> int | None:
    """The time budget in spins: the season stops once its spins x the spin
    time reach the hours."""
    if args.hours is None:
        return None
    return math.ceil(Fraction(args.hours) * 3600 / Fraction(args.spin_seconds))


def _figure(name: str, figure: Figure, bound: dict) -> float | None:
    if figure.exact:
        return figure.value
    bound[name] = [figure.low, figure.high]
    return None


def season_section(args, stop: int, progress) -> tuple[SeasonSection, object]:
    """The exact figures, or the reason they were not computed."""
    amounts = (args.base_unit, args.initial_balance, args.goal, args.max_loss)
    empty = SeasonSection(
        sessions=args.sessions,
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
        if args.hours is not None:
            progress.show("season: the length of one session beside its profit", force=True)
            law = joint_session_law(*amounts, stop)
        else:
            law = session_law(
                *amounts,
                stop,
                progress=lambda done, expected: progress.show(
                    f"season: one session, {done:,} of about {expected:,} run starts walked"
                ),
            )
        figures = season(
            law,
            args.sessions,
            bankroll=args.bankroll,
            loss_limit=args.max_loss,
            goal=args.season_goal,
            bets_budget=bets_budget(args),
            progress=lambda done, total: progress.show(f"season: {done:,} of {total:,} sessions walked"),
        )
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


def _profit_units(balance, start: Fraction, unit: Fraction) -> Fraction:
    return (Fraction(balance) - start) / unit


def play_seasons(args, stop: int, option: str, modules, progress) -> list[tuple[Fraction, int, int, str]]:
    """Seasons played on the virtual table by the real module, each one's
    (total profit, sessions, spins, how it ended), by the same stops."""
    amounts = (args.base_unit, args.initial_balance, args.goal, args.max_loss)
    # A single-zero table with no la partage, whose limit lets every stake of a full run through, so that
    # its sessions follow the books of the exact figures.
    top = rules.Stakes(args.base_unit)[stop - 1]
    table = followed.LiveTable(
        max_stake=max(options.DEFAULTS["max_stake"], top),
        la_partage=False,
        zeros=1,
        currency=args.currency,
        option=option,
    )
    start = Fraction(round(args.initial_balance, 2))
    budget = bets_budget(args)
    bankroll = None if args.bankroll is None else Fraction(args.bankroll)
    floor = Fraction(args.max_loss)
    goal = None if args.season_goal is None else Fraction(args.season_goal)
    wheel = random.Random(args.seed)
    seasons, played = [], 0
    with followed.live_host(modules):
        for number in range(args.check):
            total, sessions, spins, ended = Fraction(0), 0, 0, "sessions"
            while sessions < args.sessions:
                if bankroll is not None and bankroll + total < floor:
                    ended = "ruin"
                    break
                if budget is not None and spins >= budget:
                    ended = "time"
                    break
                session = followed.live_session(modules, table, amounts, stop, wheel)
                total += _money_of(session.final_balance) - start
                sessions, spins, played = sessions + 1, spins + session.spins, played + 1
                if goal is not None and total >= goal:
                    ended = "goal"
                    break
            seasons.append((total, sessions, spins, ended))
            progress.show(f"check: {number + 1:,} of {args.check:,} seasons played ({played:,} sessions)")
    progress.finish()
    return seasons


def _money_of(balance) -> Fraction:
    # Live balances are whole cents, rounded to two places as the module books them.
    exact = Fraction(balance)
    cents = round(exact * 100)
    return Fraction(cents, 100) if abs(exact * 100 - cents) < Fraction(1, 10**6) else exact


def check_section(args, seasons, figures, section: SeasonSection) -> SeasonCheck:
    n = len(seasons)
    totals = [float(t) for t, *_ in seasons]
    observed = {
        "p_ahead": sum(t > 0 for t, *_ in seasons) / n,
        "p_ruin": sum(e == "ruin" for *_, e in seasons) / n,
        "p_season_goal": sum(e == "goal" for *_, e in seasons) / n,
        "p_time_budget": sum(e == "time" for *_, e in seasons) / n,
        "expected_total": math.fsum(totals) / n,
        "expected_sessions": sum(s for _, s, _, _ in seasons) / n,
        "expected_bets": sum(b for _, _, b, _ in seasons) / n,
    }
    played = sum(s for _, s, _, _ in seasons)
    result = SeasonCheck(n, played, args.seed, observed, None, None, None)
    if figures is None:
        return result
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
    excess = sum(b - mean_bets * s for _, s, b, _ in seasons) / n
    gaps.append(("expected_spins", excess, math.sqrt(per_session * figures.expected_sessions.value / n)))
    for level, (low, _high) in figures.quantiles.items():
        exact = figures.cdf(low)
        share = sum(t <= low for t in totals) / n
        gaps.append((f"quantile {level}%", share - exact, math.sqrt(exact * (1 - exact) / n)))

    def z(gap, error):
        return 0.0 if abs(gap) <= 1e-12 else math.inf if error == 0 else abs(gap) / error

    result.within = all(within(gap, 0.0, error) for _, gap, error in gaps)
    result.worst, gap, error = max(gaps, key=lambda item: z(item[1], item[2]))
    result.worst_standard_errors = z(gap, error)
    return result


def _session_spins_variance(law) -> float | None:
    if law.bets is None:
        return None
    mean = law.expected_bets
    return math.fsum(p * (n - mean) ** 2 for p, n in zip(law.probabilities, law.bets))


def _pooled_variance(seasons) -> float:
    # Only the seasons' spin totals are kept: the spread of spins per session played, season by season.
    rates = [(b, s) for _, s, b, _ in seasons if s]
    sessions = sum(s for _, s in rates)
    if sessions < 2:
        return 0.0
    mean = sum(b for b, _ in rates) / sessions
    return max(sum((b - mean * s) ** 2 / s for b, s in rates) / max(1, len(rates) - 1), 0.0)


def run(args):
    check_season_options(args)
    progress = progress_for(args)
    modules = host_session.load_modules()
    with host_session.data_folder(args.appdata) as form:
        option, stop = options.form_choice(form.saved_form() if args.appdata else None, args, form.path)
    yield Note(f"Amounts of each session: {amounts_line(args)}; it stops after {wins_in_a_row(stop)}")
    note = options.staking_note(args.currency, args.base_unit)
    if note:
        yield Note(f"  ({note})")
    section, figures = season_section(args, stop, progress)
    yield section
    check = None
    if args.check:
        seasons = play_seasons(args, stop, option, modules, progress)
        check = check_section(args, seasons, figures, section)
    yield CheckSection(check, currency=args.currency)
    if figures is not None:
        yield write_files(args, figures, stop)
        yield Drawings({"season": fan_drawing(args, figures, stop)})
    else:
        writes = outputs.Writes()
        for path in (args.png, args.csv):
            if path is not None:
                writes.skip(path, "the exact figures were not computed")
        yield outputs.Files(files_not_written=writes.not_written)


def fan_drawing(args, figures, stop: int):
    """The running total's fan chart, a chart function with its data."""
    from ..charts import fan_chart

    c = args.currency
    bankroll = "unlimited bankroll" if args.bankroll is None else f"bankroll {money(c, args.bankroll)}"
    return partial(
        fan_chart,
        figures.steps,
        currency=c,
        bankroll=args.bankroll,
        season_goal=args.season_goal,
        title=(
            f"Running total of a season of {plural(args.sessions, 'session')}, {bankroll}\n"
            f"base unit {stake_money(c, args.base_unit)}, balance {money(c, args.initial_balance)}, "
            f"goal {money(c, args.goal)}, "
            f"loss limit {money(c, args.max_loss)}, stop after {wins_in_a_row(stop)}"
        ),
    )


def write_files(args, figures, stop: int) -> outputs.Files:
    """The picture and the CSV, each on its own: one that fails leaves the other."""
    files = outputs.Files()
    writes = outputs.Writes()
    if args.png is not None:
        from ..charts import save_png

        files.picture = writes.attempt(args.png, save_png, args.png, fan_drawing(args, figures, stop))
    if args.csv is not None:
        from ..export import write_season_csv

        files.csv = writes.attempt(args.csv, write_season_csv, args.csv, figures.steps)
    files.files_not_written = writes.not_written
    return files
