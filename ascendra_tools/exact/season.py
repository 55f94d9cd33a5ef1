"""A season: sessions with the same settings played back to back from one
bankroll, exactly, from the outcome law of one session.

The season's total is walked by the engine's direct convolution over the
lattice of totals (`_ascendra_engine.season`), with three absorbing stops:
the bankroll no longer covers the loss limit (ruin), the season's goal
reached, the time budget spent. No FFT: every probability is a sum of
products of non-negative terms, so its rounding is relative to it, and a
P(ruin) of 1e-104 is given as well as one of 0.5.

Totals are exact: session profits are integers of one money unit (whole
cents, as the virtual table books them), and the stops are read on the
amounts as typed (a float by its shortest decimal text: a bankroll of 0.3
and a loss limit of 0.2 leave 0.1, not a binary 0.09999...).

The law of one session is the season's input (`season_law.SessionLaw`): its
profits, their probabilities, each within a relative error, the probability
it does not list, and the bets of each outcome for a time budget.
`system_season` asks the one exact walk for it (`season_law.session_law`),
for any betting system, and walks it again deeper when what it leaves out
is all that keeps a figure from being a value.

Every figure comes with its bounds: the law's relative error carried through
the sessions, the walk's own rounding (relative), and two absolute terms,
the probability the law leaves out and what the walk trimmed from the ends
of its totals. The walk trims only what no figure asked for can feel: a
first pass trims down to 1e-30 in all, and a figure that comes out too small
for that (P(ruin) from a large bankroll) is walked again deeper, down to
1e-300. `Figure` says whether a value meets the tool's contract (1e-9
relative) or must be shown as the range it lies in."""

from __future__ import annotations

import bisect
import dataclasses
import itertools
import math
from collections.abc import Callable, Sequence
from fractions import Fraction
from numbers import Real

import _ascendra_engine as _engine

from ascendra_tools.exact.season_law import SessionLaw, SessionLawRefused, session_law
from ascendra_tools.exact.systems.machine import System
from ascendra_tools.exact.walk import PROGRESS_INTERVAL, TOLERANCE, WORK_LIMIT, NotComputable, decimal_value

__all__ = [
    "FAN_QUANTILES",
    "QUANTILES",
    "Figure",
    "SeasonFigures",
    "SeasonTooLarge",
    "Step",
    "Steps",
    "season",
    "system_season",
]

RELATIVE = 1e-9  # the contract: a figure within this of the exact value, or shown as a bound
UNIT_ROUNDOFF = 2.0**-53
SMALLEST_SUBNORMAL = 2.0**-1074  # what one product that underflows may lose
# Totals held at once (memory: a double each, a few copies) and products summed over the season
# (time: about 0.3-0.5 ns each, so the budget is a few seconds).
DEFAULT_STATE_BUDGET = 4_000_000
DEFAULT_WORK_BUDGET = 4_000_000_000
# The probability the walk may trim over the season: first shallow, then, for a figure too small for
# that, deep (below it a probability is shown as a bound anyway). A season whose whole walk is this
# small goes deep at once.
SHALLOW_TRIM = 1e-30
DEEP_TRIM = 1e-300
SMALL_WALK = 20_000_000
# The smallest probability a session's law is walked down to when a figure asks for it: below it a
# figure is shown as a bound anyway.
DEEPEST_LAW = 1e-300
# A session's least likely outcomes left out, below each of these in turn, when the season of its whole
# law is past the budget.
LAW_CUTS = (1e-40, 1e-35, 1e-30, 1e-25, 1e-20, 1e-15, 1e-10)
QUANTILES = (5, 50, 95)
FAN_QUANTILES = (5, 25, 50, 75, 95)


class SeasonTooLarge(ValueError):
    """args = (message, states needed)."""


@dataclasses.dataclass(frozen=True)
class Figure:
    """A computed value and the range the exact one lies in."""

    value: float
    error: float  # absolute: the farther end of the range from the value
    low: float | None = None  # the exact value's range
    high: float | None = None

    @property
    def exact(self) -> bool:
        """Within the contract: the exact value lies within 1e-9 of this, relative to itself."""
        return self.error == 0 or self.error <= RELATIVE * (abs(self.value) - self.error)

    @classmethod
    def between(cls, value: float, low: float, high: float) -> Figure:
        return cls(value, max(high - value, value - low, 0.0), low, high)

    @classmethod
    def probability(cls, value: float, low: float, high: float) -> Figure:
        return cls.between(_unit_interval(value), _unit_interval(low), _unit_interval(high))

    @classmethod
    def number(cls, value: float, error: float) -> Figure:
        return cls(value, error, value - error, value + error)


def _unit_interval(p: float) -> float:
    return min(max(p, 0.0), 1.0)


ZERO = Figure(0.0, 0.0, 0.0, 0.0)  # what arithmetic proves impossible


@dataclasses.dataclass(frozen=True)
class Step:
    """The season after `session` sessions (0: before the first); stopped
    seasons keep their total."""

    session: int
    p_played: float  # P(this session was played); 1 for session 0
    p_ruin: float  # P(stopped for the bankroll by now)
    p_goal: float  # P(the season's goal reached by now)
    quantiles: dict[int, float]  # FAN_QUANTILES -> the running total


class Steps(Sequence):
    """The season session by session, made on demand from the walk's
    records; past the last session walked nothing plays and nothing moves."""

    def __init__(self, sessions: int, played, ruin_by, goal_by, quantiles, money: Fraction) -> None:
        self._sessions, self._played, self._ruin, self._goal = sessions, played, ruin_by, goal_by
        self._quantiles, self._money = quantiles, money

    def __len__(self) -> int:
        return self._sessions + 1

    def __getitem__(self, j):
        if isinstance(j, slice):
            return [self[i] for i in range(*j.indices(len(self)))]
        if not -len(self) <= j < len(self):
            raise IndexError(j)
        j %= len(self)
        walked = min(j, len(self._ruin) - 1)
        levels = len(FAN_QUANTILES)
        totals = self._quantiles[walked * levels : (walked + 1) * levels]
        played = 1.0 if j == 0 else self._played[j - 1] if j <= len(self._played) else 0.0
        return Step(
            j,
            played,
            self._ruin[walked],
            self._goal[walked],
            {level: float(total * self._money) for level, total in zip(FAN_QUANTILES, totals)},
        )


@dataclasses.dataclass(frozen=True)
class SeasonFigures:
    """The exact figures of a season of sessions."""

    sessions: int
    p_ahead: Figure
    p_ruin: Figure
    p_season_goal: Figure
    p_time_budget: Figure  # P(stopped because the time budget was spent)
    expected_total: Figure
    sd_total: Figure
    quantiles: dict[int, tuple[float, float]]  # QUANTILES -> (lowest, highest) total it may be; equal: exact
    expected_sessions: Figure
    sd_sessions: float
    expected_bets: Figure  # over the whole season
    steps: Sequence[Step]
    first: int  # the lattice's index of the least final total
    step: Fraction  # the money between two totals of the lattice
    cumulative: list[float]  # P(final total <= that of index first + i)
    states: int  # totals walked over the season
    peak_states: int
    passes: int  # walks made: more than 1 when a figure was too small for the first one's trimming
    law: SessionLaw
    # The most the session's law may leave out for every figure that what it leaves out alone keeps
    # from being a value to become one (0: nothing at all); None when no figure waits on it.
    law_missing_wanted: float | None = None

    def cdf(self, total: float) -> float:
        """P(final total <= total), `total` in money."""
        index = math.floor(Fraction(total) / self.step + Fraction(1, 10**6)) - self.first
        return 0.0 if index < 0 else self.cumulative[min(index, len(self.cumulative) - 1)]


@dataclasses.dataclass(frozen=True)
class _Lattice:
    """The season on the lattice of the law's profits: the step between
    totals (a count of the law's unit) and the stops on it."""

    step: int
    profits: list[int]
    ruin_below: int | None  # a session starts only from a total at or above this
    goal_at: int | None  # the season ends once its total reaches this
    bets_budget: int | None


def _lattice(law: SessionLaw, bankroll, loss_limit, goal, bets_budget) -> _Lattice:
    step = 0
    for k in law.profits:
        step = math.gcd(step, k)
    step = step or 1
    ruin = None if bankroll is None else decimal_value(loss_limit) - decimal_value(bankroll)
    at = None if goal is None else decimal_value(goal)
    # In units: total < ruin <=> total < ceil(ruin); total >= goal <=> total >= ceil(goal).
    ruin_below = None if ruin is None else math.ceil(ruin / law.unit / step)
    goal_at = None if at is None else math.ceil(at / law.unit / step)
    return _Lattice(step, [k // step for k in law.profits], ruin_below, goal_at, bets_budget)


def _impossible(law: SessionLaw, sessions: int, lattice: _Lattice, bankroll, loss_limit, goal) -> set[str]:
    """The stops that no season can reach, by the law's support alone."""
    lowest, highest = law.support
    out = set() if sessions * highest > 0 else {"ahead"}
    if bankroll is None or min(0, (sessions - 1) * lowest) * law.unit >= decimal_value(loss_limit) - decimal_value(
        bankroll
    ):
        out.add("ruin")
    if goal is None or max(0, sessions * highest) * law.unit < decimal_value(goal):
        out.add("goal")
    budget = lattice.bets_budget
    if budget is None or (law.missing == 0 and law.bets and (sessions - 1) * max(law.bets) < budget):
        out.add("time")
    return out


def estimated_work(law: SessionLaw, sessions: int, lattice: _Lattice) -> tuple[int, int]:
    """Upper bounds on the totals held at once and on the products the
    untrimmed walk sums, in time independent of the session count: the
    totals after j sessions span at most j x the profits' span, clipped by
    the stops; under a time budget, as many stretches as bet counts."""
    k = lattice.profits
    low, high = min(k), max(k)
    span = high - low
    ruin, goal = lattice.ruin_below, lattice.goal_at
    slots = 1
    bets_span = 0
    if lattice.bets_budget is not None:
        slots = lattice.bets_budget + 1
        bets_span = max(law.bets) - min(law.bets)

    def width(j: int) -> int:  # totals playing after j sessions, at most; nondecreasing in j
        w = j * span + 1
        if ruin is not None and goal is not None:
            w = min(w, goal - ruin)
        if ruin is not None and high >= 0:
            w = min(w, j * high - ruin + 1)
        if goal is not None and low <= 0:
            w = min(w, goal - j * low)
        return max(w, 1)

    def stretches(j: int) -> int:
        return min(slots, j * bets_span + 1)

    work, j = 0, 0
    while j < sessions:  # blocks of sessions, each bounded by its last: the terms grow
        end = min(sessions, max(j + 1, math.ceil(j * 1.05)))
        work += (end - j) * stretches(end - 1) * width(end - 1) * len(k)
        j = end
    whole = width(sessions) if sessions * span < 10**18 else 10**18
    held = stretches(sessions) * (2 * whole + span) + 2 * whole
    return held, work


def season(
    law: SessionLaw,
    sessions: int,
    *,
    bankroll: Real | None,
    loss_limit: Real,
    goal: Real | None = None,
    bets_budget: int | None = None,
    state_budget: int | None = None,
    work_budget: int | None = None,
    progress: Callable[[int, int], object] | None = None,
) -> SeasonFigures:
    """`sessions` sessions of `law` back to back. Before each: stop when the
    total reached `goal`; stop (ruin) when `bankroll` plus the total is below
    `loss_limit`; stop when the bets played reached `bets_budget` (then `law`
    must carry each outcome's bets). The amounts are read as typed.
    SeasonTooLarge when the walk would pass the budgets (None: the module's
    defaults, read at the call)."""
    state_budget = DEFAULT_STATE_BUDGET if state_budget is None else state_budget
    work_budget = DEFAULT_WORK_BUDGET if work_budget is None else work_budget
    if bets_budget is not None and law.bets is None:
        raise ValueError("a time budget needs each outcome's bets")
    lattice = _lattice(law, bankroll, loss_limit, goal, bets_budget)
    impossible = _impossible(law, sessions, lattice, bankroll, loss_limit, goal)
    if "time" in impossible:
        lattice = dataclasses.replace(lattice, bets_budget=None)
    held, work = estimated_work(law, sessions, lattice)
    trim = SHALLOW_TRIM if work > SMALL_WALK else DEEP_TRIM
    narrow_held, narrow_work = _trimmed_work(law, sessions, lattice, trim)
    needed, work = min(held, narrow_held), min(work, narrow_work)
    if needed > state_budget or work > work_budget:
        raise SeasonTooLarge(
            f"needs about {needed:,} states at once and {work:,} steps (the budget is {state_budget:,} states "
            f"and {work_budget:,} steps)",
            needed,
        )
    passes, left, figures = 0, work_budget, None
    while True:
        try:
            walk = _walk_season(law, sessions, lattice, trim, left, state_budget, progress, needed)
        except SeasonTooLarge:
            if figures is None:
                raise
            return figures  # a deeper walk past the budget: the first walk's figures, some as bounds
        passes += 1
        left -= walk["work"]
        bounds = _bounds(law, sessions, walk)
        figures = _figures(law, sessions, lattice, walk, bounds, impossible, passes)
        figures = dataclasses.replace(figures, law_missing_wanted=_missing_wanted(figures, lattice, walk, impossible))
        trim = _deeper_trim(figures, bounds, walk, impossible, trim)
        if trim is None or passes == 3:
            return figures


def system_season(
    system: System,
    amounts: tuple[Real, Real, Real, Real],
    sessions: int,
    *,
    bankroll: Real | None,
    goal: Real | None = None,
    bets_budget: int | None = None,
    law_progress: Callable[[int, int], object] | None = None,
    progress: Callable[[int, int], object] | None = None,
) -> SeasonFigures:
    """`sessions` sessions of `system` with `amounts` back to back at the
    virtual table, by `season` on `session_law` (the joint law with the bets
    under a time budget of `bets_budget` bets). The law is walked a second
    time, deeper, when the probability it leaves out is what keeps a figure
    from being a value. SessionLawRefused, SeasonTooLarge."""

    def played(law: SessionLaw) -> SeasonFigures:
        return _fitted_season(
            law,
            sessions,
            bankroll=bankroll,
            loss_limit=amounts[3],
            goal=goal,
            bets_budget=bets_budget,
            progress=progress,
        )

    timed = bets_budget is not None
    law = session_law(system, amounts, bets=timed, progress=law_progress)
    figures = played(law)
    wanted = figures.law_missing_wanted
    if wanted is None:
        return figures
    # Deeper: the module's passes carry on, and the lattice's books are walked bet by bet, which leaves
    # out no elimination's residual (an absolute one, of about 1e-17 a session).
    smallest = max(DEEPEST_LAW, wanted / TOLERANCE)
    by_bets = system.books == "lattice"
    if by_bets and not timed and _bets_walk(law, smallest) > WORK_LIMIT:
        return figures  # a tail this long is past the walk's work limit: the figures stand, some as bounds
    try:
        law = session_law(system, amounts, bets=timed, bet_by_bet=by_bets, smallest=smallest, progress=law_progress)
        deeper = played(law)
    except (SessionLawRefused, SeasonTooLarge):
        return figures  # the first law's figures stand, some as bounds
    return deeper if deeper.law.missing < figures.law.missing else figures


def _bets_walk(law: SessionLaw, smallest: float) -> float:
    """About the settlements a walk bet by bet makes down to `smallest`: the
    chance of more than n bets falls about e-fold every expected bets of a
    session, and every node may be met at each count."""
    return math.log(1 / (TOLERANCE * smallest)) * max(law.expected_bets, 1.0) * law.states


def _fitted_season(law: SessionLaw, sessions: int, **stops) -> SeasonFigures:
    """`season` of `law`, or, when that is past the budget, of the law with
    its least likely outcomes left out (counted in what it leaves out), the
    fewest that bring the season within it: its smallest figures then come
    as bounds. SeasonTooLarge when even the shortest law is too large."""
    try:
        return season(law, sessions, **stops)
    except SeasonTooLarge as refused:
        first = refused
    for level in LAW_CUTS:
        cut = _without_below(law, level)
        if cut.outcomes == law.outcomes:
            continue
        try:
            return season(cut, sessions, **stops)
        except SeasonTooLarge:
            continue
    raise first


def _without_below(law: SessionLaw, level: float) -> SessionLaw:
    """`law` without its outcomes below `level`, their probability (at most
    its relative error above what is listed) counted in `missing`."""
    kept = [i for i, p in enumerate(law.probabilities) if p >= level]
    left_out = math.fsum(p for p in law.probabilities if p < level) * (1 + law.relative_error) * (1 + 1e-12)
    return dataclasses.replace(
        law,
        profits=tuple(law.profits[i] for i in kept),
        probabilities=tuple(law.probabilities[i] for i in kept),
        bets=None if law.bets is None else tuple(law.bets[i] for i in kept),
        missing=law.missing + left_out,
    )


def _trimmed_work(law: SessionLaw, sessions: int, lattice: _Lattice, trim: float) -> tuple[int, int]:
    """The totals held at once and the products summed where the trimming
    keeps each stretch narrow: the totals' standard deviation grows as the
    root of the sessions, and twice the width a normal law keeps above each
    end's share of `trim` is taken, on top of one session's span. An
    estimate, below the untrimmed bounds where the sessions are many: the
    engine stops at the budgets all the same."""
    k = lattice.profits
    mean = math.fsum(p * x for p, x in zip(law.probabilities, k))
    sd = math.sqrt(math.fsum(p * (x - mean) ** 2 for p, x in zip(law.probabilities, k)))
    spread = 2 * (2 * math.sqrt(2 * math.log(2 * sessions / trim)) * sd)  # twice the normal width, per root session
    span = max(k) - min(k) + 1
    slots = 1 if lattice.bets_budget is None else lattice.bets_budget + 1
    work = slots * len(k) * (spread * (2 / 3) * sessions**1.5 + sessions * span)
    held = slots * 2 * (spread * math.sqrt(sessions) + span)
    return math.ceil(held), math.ceil(work)


def _walk_season(law, sessions, lattice, trim, work_limit, state_limit, progress, needed) -> dict:
    try:
        return _engine.season(
            lattice.profits,
            None if lattice.bets_budget is None else list(law.bets),
            list(law.probabilities),
            sessions,
            lattice.ruin_below,
            lattice.goal_at,
            lattice.bets_budget,
            trim,
            max(work_limit, 0),
            state_limit,
            [level / 100 for level in FAN_QUANTILES],
            progress,
            PROGRESS_INTERVAL,
        )
    except NotComputable as error:
        raise SeasonTooLarge(f"needs about {needed:,} states at once; {error.args[0]}", needed) from None


@dataclasses.dataclass(frozen=True)
class _Bounds:
    """How far the walk's figures may lie from the exact ones: each
    probability p within [p (1 - relative), p (1 + relative) + absolute]."""

    relative: float
    absolute: float


def _bounds(law: SessionLaw, sessions: int, walk: dict) -> _Bounds:
    # Per session, each total is a sum of at most `largest_terms` products: as many roundings, and one
    # more for the product; the law's own error once a session. Then the stopped seasons' sums (one
    # addition a session), each figure's sum over at most `peak` totals, and slack for the rest.
    roundings = sessions * (walk["largest_terms"] + 2) + 2 * walk["peak"] + 16
    relative = math.expm1(roundings * math.log1p(UNIT_ROUNDOFF) + sessions * math.log1p(law.relative_error))
    relative *= 1.01
    # Anywhere: what was trimmed, what the law leaves out (once a session played), and what products
    # that underflowed lost.
    absolute = walk["dropped"] * (1 + relative) + sessions * law.missing + walk["work"] * SMALLEST_SUBNORMAL
    return _Bounds(relative, absolute * 1.01)


# The figures that the law's left-out probability moves, as `_figures` gives them.
_FIGURES = ("p_ahead", "p_ruin", "p_season_goal", "p_time_budget", "expected_total", "sd_total")
_FIGURES += ("expected_sessions", "expected_bets")


def _missing_wanted(figures: SeasonFigures, lattice: _Lattice, walk: dict, impossible: set[str]) -> float | None:
    """What the law may leave out for each figure that it alone keeps from
    the contract to meet it, the season's own trimming set aside (a deeper
    walk of the season takes that away): every error is linear in what the
    law leaves out, so from the figures as they would be with it and
    without it. A quantile's range closes once the absolute error falls
    below the gap between its level and the cumulative probability below it."""
    law, sessions = figures.law, figures.sessions
    if law.missing == 0:
        return None
    untrimmed = dict(walk, dropped=0.0)
    whole = dataclasses.replace(law, missing=0.0)

    def made(of: SessionLaw, bounds: _Bounds) -> SeasonFigures:
        return _figures(of, sessions, lattice, untrimmed, bounds, impossible, figures.passes)

    ideal_bounds = _bounds(whole, sessions, untrimmed)
    ideal, missing = made(whole, ideal_bounds), made(law, _bounds(law, sessions, untrimmed))
    wanted = []
    for name in _FIGURES:
        now, best = getattr(missing, name), getattr(ideal, name)
        if now.exact or not best.exact:
            continue
        room = RELATIVE * abs(best.value) / (1 + RELATIVE) - best.error
        slope = (now.error - best.error) / law.missing
        wanted.append(max(0.0, 0.5 * room / slope))
    per_missing = 1.01 * sessions  # the law's share of the absolute error, per unit left out
    for level, (low, high) in missing.quantiles.items():
        if low == high or ideal.quantiles[level][0] != ideal.quantiles[level][1]:
            continue
        q = level / 100
        below = bisect.bisect_left(figures.cumulative, q / (1 - ideal_bounds.relative)) - 1
        reached = figures.cumulative[below] if below >= 0 else 0.0
        room = q - reached * (1 + ideal_bounds.relative) - ideal_bounds.absolute
        wanted.append(max(0.0, 0.5 * room / per_missing))
    return min(wanted) if wanted else None


def _probability(value: float, bounds: _Bounds) -> Figure:
    return Figure.probability(value, value * (1 - bounds.relative), value * (1 + bounds.relative) + bounds.absolute)


def _deeper_trim(figures: SeasonFigures, bounds: _Bounds, walk: dict, impossible: set[str], trim: float):
    """The trim budget that would let every probability asked for meet the
    contract where the trimming is what keeps it from it, or None."""
    if walk["dropped"] == 0 or trim <= DEEP_TRIM:
        return None
    r = bounds.relative
    trimmed = walk["dropped"] * (1 + r) * 1.01
    other = bounds.absolute - trimmed  # what a deeper walk leaves as it is
    wanted = []
    for name, figure in (
        ("ahead", figures.p_ahead),
        ("ruin", figures.p_ruin),
        ("goal", figures.p_season_goal),
        ("time", figures.p_time_budget),
    ):
        if name in impossible or figure.exact:
            continue
        p = figure.value
        if p == 0:
            if other < trimmed:  # all of it may have been trimmed away: walk as deep as a bound needs
                return DEEP_TRIM
            continue
        room = (RELATIVE * p * (1 - 2 * RELATIVE) - r * p - other) / (1.01 * (1 + r))
        if room > 0:
            wanted.append(room / 4)
    return max(DEEP_TRIM, min(wanted)) if wanted else None


def _quantile_ranges(first: int, cumulative: list[float], bounds: _Bounds, money: Fraction, top: int):
    """Each level's quantile (the smallest total whose exact cumulative
    probability reaches it): the lowest and the highest it may be."""
    ranges = {}
    for level in QUANTILES:
        q = level / 100
        # C_exact(t) <= C(t) (1 + relative) + absolute, and >= C(t) (1 - relative).
        low = bisect.bisect_left(cumulative, (q - bounds.absolute) / (1 + bounds.relative))
        high = bisect.bisect_left(cumulative, q / (1 - bounds.relative))
        low_total = first + min(low, len(cumulative) - 1)
        high_total = first + high if high < len(cumulative) else top
        ranges[level] = (float(low_total * money), float(high_total * money))
    return ranges


def _figures(law, sessions, lattice, walk, bounds: _Bounds, impossible, passes) -> SeasonFigures:
    money = law.unit * lattice.step
    unit = float(money)
    masses = walk["masses"]
    cumulative = list(itertools.accumulate(masses))
    lowest, highest = law.support
    # The farthest total from 0 that a season can reach, in lattice steps.
    reach = sessions * max(abs(lowest), abs(highest)) / lattice.step

    def chance(name: str, value: float) -> Figure:
        return ZERO if name in impossible else _probability(value, bounds)

    r, a = bounds.relative, bounds.absolute
    mean = walk["mean"]
    mean_error = r * walk["magnitude"] + a * reach
    spread = walk["spread"]
    low_variance = max(0.0, spread * (1 - r) - mean_error**2)
    high_variance = spread * (1 + r) + a * (reach + abs(mean)) ** 2
    played = walk["played"]
    expected_sessions = math.fsum(played)
    sessions_error = r * expected_sessions + sessions * a
    second = math.fsum((2 * j - 1) * p for j, p in enumerate(played, start=1))
    bets = law.expected_bets
    bets_error = sessions_error * bets + expected_sessions * bets * law.bets_relative_error
    top = sessions * highest // lattice.step
    return SeasonFigures(
        sessions=sessions,
        p_ahead=ZERO if "ahead" in impossible else _probability(walk["ahead"], bounds),
        p_ruin=chance("ruin", walk["ruin"]),
        p_season_goal=chance("goal", walk["goal"]),
        p_time_budget=chance("time", walk["out_of_time"]),
        expected_total=Figure.number(mean * unit, mean_error * unit),
        sd_total=Figure.between(
            math.sqrt(spread) * unit, math.sqrt(low_variance) * unit, math.sqrt(high_variance) * unit
        ),
        quantiles=_quantile_ranges(walk["first"], cumulative, bounds, money, top),
        expected_sessions=Figure.number(expected_sessions, sessions_error),
        sd_sessions=math.sqrt(max(0.0, second - expected_sessions**2)),
        expected_bets=Figure.number(expected_sessions * bets, bets_error),
        steps=Steps(sessions, played, walk["ruin_by"], walk["goal_by"], walk["quantiles"], money),
        first=walk["first"],
        step=money,
        cumulative=cumulative,
        states=walk["states"],
        peak_states=walk["peak"],
        passes=passes,
        law=law,
    )
