"""A season: sessions with the same settings played back to back from one
bankroll, exactly, from the outcome distribution of one session.

The season's total is walked by direct convolution over its distinct values
(a dict of total -> probability, exactly-equal totals merged), with three
absorbing stops: the bankroll no longer covers the loss limit (ruin), the
season's goal reached, the time budget spent. No FFT: its error is absolute,
which would turn the small probabilities (ruin from a large bankroll) into
noise.

Totals are exact. Session profits are integers of one money unit: whole cents
where the books keep cents (live play rounds every balance to cents, and
amounts on a quarter grid keep the simulator's books in cents as well), else
the exact binary value of the simulator's float balance. Sums of integers
merge exactly-equal totals and nothing else.

Every figure comes with its error bound: the session law's own (the walk's
bound on each probability, carried through N sessions by the total-variation
bound of a product) plus the rounding of this walk (sums of products of
non-negative terms). `Figure` says whether a value meets the tool's contract
(1e-9 relative) or must be shown as a bound."""

from __future__ import annotations

import dataclasses
import heapq
import math
from collections.abc import Callable
from fractions import Fraction
from numbers import Real

from ascendra_tools.exact import rational
from ascendra_tools.exact.rules import Stakes, after_bet, after_win, plays_on
from ascendra_tools.exact.session import (
    DEFAULT_BYTE_BUDGET,
    NotComputable,
    StateBudgetExceeded,
    bound_text,
    distribution,
)

__all__ = [
    "FAN_QUANTILES",
    "QUANTILES",
    "Figure",
    "SeasonFigures",
    "SeasonTooLarge",
    "SessionLaw",
    "SessionLawRefused",
    "Step",
    "joint_session_law",
    "season",
    "session_law",
]

RELATIVE = 1e-9  # the contract: a figure within this of the exact value, or shown as a bound
UNIT_ROUNDOFF = 2.0**-53
# Totals alive at one session (memory: a dict entry each) and state visits over the season (time).
DEFAULT_STATE_BUDGET = 2_000_000
DEFAULT_WORK_BUDGET = 100_000_000
# (run start, bets so far) pairs of the walk that keeps each session's length beside its profit.
JOINT_STATE_LIMIT = 300_000
QUANTILES = (5, 50, 95)
FAN_QUANTILES = (5, 25, 50, 75, 95)
CENT = Fraction(1, 100)


class SeasonTooLarge(ValueError):
    """args = (message, states needed)."""


class SessionLawRefused(ValueError):
    """The one-session law itself was not computed: args = (message,)."""


@dataclasses.dataclass(frozen=True)
class SessionLaw:
    """One session's outcomes: profit (an integer count of `unit`), bets
    (None when only the mean is known), probability."""

    profits: tuple[int, ...]
    probabilities: tuple[float, ...]
    bets: tuple[int, ...] | None
    unit: Fraction  # the money value of one profit unit
    expected_bets: float
    bets_relative_error: float  # on expected_bets
    error: float  # absolute, on each probability
    books: str  # "cents" (live books or a quarter grid) or "binary" (the simulator's float balances)
    source: str  # "engine", "fractions" or "joint walk"

    @property
    def outcomes(self) -> int:
        return len(self.profits)

    def expected_profit(self) -> float:
        return math.fsum(p * k for p, k in zip(self.probabilities, self.profits)) * float(self.unit)


def _on_quarter_grid(value) -> bool:
    exact = Fraction(value)
    return 4 % exact.denominator == 0 and abs(exact) < 2**40


def books_agree(base_unit, initial_balance, goal, max_loss) -> bool:
    """True when the simulator's books and live play's are the same
    arithmetic: every amount (the stake rounded to cents) on a quarter grid,
    so that no step ever rounds and every balance is whole cents."""
    return all(_on_quarter_grid(x) for x in (round(base_unit, 2), initial_balance, goal, max_loss))


def _cents(balance) -> int:
    count = round(Fraction(balance) * 100)
    if abs(Fraction(balance) * 100 - count) > Fraction(1, 10**6):
        raise ValueError(f"the balance {balance!r} is not a whole number of cents")
    return count


def session_law(
    base_unit: Real,
    initial_balance: Real,
    goal: Real,
    max_loss: Real,
    stop: int,
    *,
    byte_budget: int = DEFAULT_BYTE_BUDGET,
    progress: Callable[[int, int], object] | None = None,
) -> SessionLaw:
    """The law of one session as the virtual table plays it (single zero,
    no la partage, no table limit reached): the engine's distribution when
    the simulator's books are the table's (`books_agree`), else the exact
    Fraction walk on live books; when that is too large, the engine's
    distribution on the simulator's float balances (books "binary")."""
    amounts = (base_unit, initial_balance, goal, max_loss)
    if not books_agree(*amounts):
        try:
            f = rational.exact_figures(*amounts, stop, live=True)
        except ValueError:
            f = None
        if f is not None:
            start = _cents(round(initial_balance, 2))
            items = list(f.final_balances.items())
            probabilities = tuple(float(p) for _, p in items)
            return SessionLaw(
                profits=tuple(_cents(b) - start for b, _ in items),
                probabilities=probabilities,
                bets=None,
                unit=CENT,
                expected_bets=float(f.expected_bets),
                bets_relative_error=UNIT_ROUNDOFF,
                error=UNIT_ROUNDOFF * max(probabilities),
                books="cents",
                source="fractions",
            )
    try:
        d = distribution(*amounts, stop, byte_budget=byte_budget, progress=progress)
    except (StateBudgetExceeded, NotComputable) as error:
        raise SessionLawRefused(error.args[0]) from None
    if d.expected_bets is None:
        raise SessionLawRefused(
            f"one session's expected bets are known only to lie below {bound_text(d.bounds['expected_bets'])}"
        )
    start = Fraction(initial_balance)
    exact = [Fraction(b) - start for b in d.balances]
    unit = Fraction(1, math.lcm(*(x.denominator for x in exact)))
    cents = unit.denominator <= 100 and 100 % unit.denominator == 0
    if cents:
        unit = CENT
    return SessionLaw(
        profits=tuple(int(x / unit) for x in exact),
        probabilities=tuple(d.probabilities),
        bets=None,
        unit=unit,
        expected_bets=d.expected_bets,
        # The engine's expectations carry its bound relative to their scale; one per outcome, to be safe.
        bets_relative_error=d.error_bound * len(d.balances) + UNIT_ROUNDOFF,
        error=d.error_bound,
        books="cents" if cents else "binary",
        source="engine",
    )


def joint_session_law(
    base_unit: Real, initial_balance: Real, goal: Real, max_loss: Real, stop: int, *, limit: int = JOINT_STATE_LIMIT
) -> SessionLaw:
    """The joint law of (profit, bets) of one session, by a walk over (run
    start, bets so far) in Python with float probabilities, on the books the
    virtual table keeps (live books: balances rounded to cents; the same as
    the simulator's when `books_agree`). SessionLawRefused past `limit`."""
    live = not books_agree(base_unit, initial_balance, goal, max_loss)
    if live:
        initial_balance, goal, max_loss = round(initial_balance, 2), round(goal, 2), round(max_loss, 2)
    p_win = float(Fraction(18, 37))
    p_lose = float(Fraction(19, 37))
    floor = initial_balance - max_loss
    stake = Stakes(base_unit)
    pending: dict = {initial_balance: {0: 1.0}}
    heap = [-Fraction(initial_balance)]
    keys = {Fraction(initial_balance): initial_balance}
    finals: dict[tuple, float] = {}
    pairs = longest = 0
    while heap:
        start = keys.pop(-heapq.heappop(heap))
        lengths = pending.pop(start)
        pairs += len(lengths)
        if pairs > limit:
            raise SessionLawRefused(
                f"the length of each session beside its profit needs more than {limit:,} states; "
                "give no --hours for the other figures"
            )
        # The run from this start once: where each loss leads, after how many bets, and how it ends.
        balance, wins, reach, branches = start, 0, 1.0, []
        while plays_on(balance, wins, stake[wins], floor, stop):
            bet = stake[wins]
            placed = after_bet(balance, bet, live=live)
            if not placed < start:
                raise SessionLawRefused(f"the session can come back to a balance of {placed}: no finite walk")
            branches.append((placed, wins + 1, reach * p_lose))
            balance = after_win(placed, bet)
            reach *= p_win
            wins += 1
        for placed, used, weight in branches:
            key = Fraction(placed)
            if key not in keys:
                keys[key] = placed
                pending[placed] = {}
                heapq.heappush(heap, -key)
            into = pending[keys[key]]
            for bets, mass in lengths.items():
                into[bets + used] = into.get(bets + used, 0.0) + mass * weight
        for bets, mass in lengths.items():
            final = (balance, bets + wins)
            finals[final] = finals.get(final, 0.0) + mass * reach
            longest = max(longest, bets + wins)
    start = Fraction(initial_balance)
    exact = {(Fraction(b) - start, n): p for (b, n), p in finals.items()}
    unit = Fraction(1, math.lcm(*(x.denominator for x, _ in exact)))
    if unit.denominator <= 100 and 100 % unit.denominator == 0:
        unit = CENT
    items = sorted(exact.items())
    probabilities = tuple(p for _, p in items)
    # Products of at most `longest` factors (each rounded), summed over at most `pairs` paths into a state.
    relative = (2 * longest + pairs + 4) * UNIT_ROUNDOFF
    mean_bets = math.fsum(p * n for (_, n), p in items)
    return SessionLaw(
        profits=tuple(int(x / unit) for (x, _), _ in items),
        probabilities=probabilities,
        bets=tuple(n for (_, n), _ in items),
        unit=unit,
        expected_bets=mean_bets,
        bets_relative_error=relative + len(items) * UNIT_ROUNDOFF,
        error=relative * max(probabilities),
        books="cents" if unit == CENT else "binary",
        source="joint walk",
    )


@dataclasses.dataclass(frozen=True)
class Figure:
    """A computed value and how far the exact one may lie from it."""

    value: float
    error: float  # absolute
    low: float | None = None  # the exact value's range, when `error` is above the contract
    high: float | None = None

    @property
    def exact(self) -> bool:
        """Within the contract: the exact value lies within 1e-9 of this, relative to itself."""
        return self.error == 0 or self.error <= RELATIVE * (abs(self.value) - self.error)

    @classmethod
    def probability(cls, value: float, error: float) -> Figure:
        value = min(max(value, 0.0), 1.0)
        return cls(value, error, max(0.0, value - error), min(1.0, value + error))

    @classmethod
    def number(cls, value: float, error: float) -> Figure:
        return cls(value, error, value - error, value + error)


@dataclasses.dataclass(frozen=True)
class Step:
    """The season after `session` sessions (0: before the first); stopped
    seasons keep their total."""

    session: int
    p_played: float  # P(this session was played); 1 for session 0
    p_ruin: float  # P(stopped for the bankroll by now)
    p_goal: float  # P(the season's goal reached by now)
    quantiles: dict[int, float]  # FAN_QUANTILES -> the running total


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
    steps: tuple[Step, ...]
    totals: tuple[float, ...]  # the season's total profit, every value, increasing
    probabilities: tuple[float, ...]
    states: int  # totals walked over the season
    peak_states: int
    law: SessionLaw

    def cdf(self, total: float) -> float:
        return math.fsum(p for t, p in zip(self.totals, self.probabilities) if t <= total)


def _ceil_units(amount: Fraction, unit: Fraction) -> int:
    return math.ceil(amount / unit)


def estimated_states(
    law: SessionLaw, sessions: int, low: int | None, high: int | None, cap: int | None
) -> tuple[int, int]:
    """Upper bounds on the states alive at the widest session and on the
    state visits of the whole walk: the lattice the totals span between the
    stops (times the bets they may have played, under a time budget), and
    the multisets of outcomes."""
    profits = law.profits
    step = 0
    for k in profits:
        step = math.gcd(step, k - profits[0])
    step = step or 1
    widest = work = 0
    for j in range(1, sessions + 1):
        lo, hi = j * min(profits), j * max(profits)
        if low is not None:
            lo = max(lo, low + min(profits))
        if high is not None:
            hi = min(hi, high + max(profits))
        count = min(max(0, (hi - lo) // step + 1), math.comb(law.outcomes + j - 1, j))
        if cap is not None:
            fewest, most = j * min(law.bets), min(cap, j * max(law.bets))
            count *= max(0, most - fewest + 1)
        widest = max(widest, count)
        work += count * law.outcomes
        if count == 0 or widest >= 10**15:
            break
    return widest, work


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
    must carry each outcome's bets). SeasonTooLarge when the walk would pass
    the budgets (None: the module's defaults, read at the call)."""
    state_budget = DEFAULT_STATE_BUDGET if state_budget is None else state_budget
    work_budget = DEFAULT_WORK_BUDGET if work_budget is None else work_budget
    unit = law.unit
    ruin_below = None if bankroll is None else _ceil_units(Fraction(loss_limit) - Fraction(bankroll), unit)
    goal_at = None if goal is None else _ceil_units(Fraction(goal), unit)
    timed = bets_budget is not None
    if timed and law.bets is None:
        raise ValueError("a time budget needs each outcome's bets")
    needed, work = estimated_states(law, sessions, ruin_below, goal_at, bets_budget)
    # With a time budget the estimate counts every bets count as possible, about twice what is walked.
    if needed > state_budget or work > (3 if timed else 1) * work_budget:
        raise SeasonTooLarge(
            f"needs about {needed:,} states at once and {work:,} steps (the budget is {state_budget:,} states "
            f"and {work_budget:,} steps)",
            needed,
        )
    # The outcomes grouped by their bets (all under 0 without a time budget): the totals of one bets
    # count form a slice, and a session moves a whole slice by each group's profits.
    groups: dict[int, list[tuple[int, float]]] = {}
    for i, (k, p) in enumerate(zip(law.profits, law.probabilities)):
        if p > 0:
            groups.setdefault(law.bets[i] if timed else 0, []).append((k, p))
    outcomes = sum(len(group) for group in groups.values())
    alive: dict[int, dict[int, float]] = {0: {0: 1.0}}  # bets played -> total -> probability
    stopped: dict[str, dict[int, float]] = {"ruin": {}, "goal": {}, "time": {}}
    mass = {"ruin": 0.0, "goal": 0.0, "time": 0.0}
    played = [1.0]  # P(session j is played), j = 1..sessions; index 0: the start
    running = []  # E[total before session j; j played], for the variance's bound
    steps = [Step(0, 1.0, 0.0, 0.0, dict.fromkeys(FAN_QUANTILES, 0.0))]
    walked = peak = 0

    def stop(more_to_come: bool) -> None:
        # The goal ends a season at any point; the bankroll and the clock only stop a session from starting.
        for bets, totals in list(alive.items()):
            out_of_time = more_to_come and timed and bets >= bets_budget
            for total in list(totals):
                if goal_at is not None and total >= goal_at:
                    reason = "goal"
                elif not more_to_come:
                    continue
                elif ruin_below is not None and total < ruin_below:
                    reason = "ruin"
                elif out_of_time:
                    reason = "time"
                else:
                    continue
                p = totals.pop(total)
                into = stopped[reason]
                into[total] = into.get(total, 0.0) + p
                mass[reason] += p
            if not totals:
                del alive[bets]

    def alive_totals() -> dict[int, float]:
        return _merged(alive.values())

    stop(sessions > 0)
    for j in range(1, sessions + 1):
        played.append(math.fsum(p for totals in alive.values() for p in totals.values()))
        running.append(math.fsum(p * total for totals in alive.values() for total, p in totals.items()) * float(unit))
        following: dict[int, dict[int, float]] = {}
        for bets, totals in alive.items():
            walked += len(totals) * outcomes
            for n, group in groups.items():
                slot = min(bets + n, bets_budget) if timed else 0
                into = following.setdefault(slot, {})
                get = into.get
                for k, q in group:
                    for total, p in totals.items():
                        into[total + k] = get(total + k, 0.0) + p * q
        alive = following
        count = sum(len(totals) for totals in alive.values())
        peak = max(peak, count)
        if peak > state_budget or walked > work_budget:
            # Past an estimate that counted every bets count as possible: say how far it got.
            raise SeasonTooLarge(
                f"needs more than {work_budget:,} steps over {sessions:,} sessions, about {needed:,} states "
                f"at once; stopped after {j - 1:,} sessions",
                needed,
            )
        stop(j < sessions)
        # The fan shows where the season stands after session j, stopped seasons at their total.
        steps.append(_step(j, played[j], mass, _merged([alive_totals(), *stopped.values()]), unit))
        if progress is not None:
            progress(j, sessions)
    finals = _merged([alive_totals(), *stopped.values()])
    return _figures(law, sessions, finals, played, running, mass, steps, walked, peak)


def _merged(parts) -> dict[int, float]:
    merged: dict[int, float] = {}
    for part in parts:
        for total, p in part.items():
            merged[total] = merged.get(total, 0.0) + p
    return merged


def _step(j, p_played, mass, totals: dict[int, float], unit) -> Step:
    ordered = sorted(totals.items())
    return Step(j, p_played, mass["ruin"], mass["goal"], _quantiles(ordered, FAN_QUANTILES, 0.0, unit)[0])


def _quantiles(ordered, levels, error, unit):
    """Each level's quantile (the smallest total whose cumulative probability
    reaches it), and the lowest and highest it may be given `error` on the
    cumulative probabilities."""
    values = [float(total * unit) for total, _ in ordered]
    cumulative, running = [], 0.0
    for _, p in ordered:
        running += p
        cumulative.append(running)

    def first(q):
        for value, c in zip(values, cumulative):
            if c >= q - 1e-12:
                return value
        return values[-1]

    middle = {q: first(q / 100) for q in levels}
    ranges = {q: (first(q / 100 - error), first(q / 100 + error)) for q in levels}
    return middle, ranges


def _figures(law, sessions, finals, played, running, mass, steps, walked, peak) -> SeasonFigures:
    unit = law.unit
    ordered = sorted(finals.items())
    totals = [float(total * unit) for total, _ in ordered]
    probabilities = [p for _, p in ordered]
    # The law's error through j sessions: the product measures differ by at most j L (1 + L)^j in total
    # variation, L the law's L1 error. The walk's own rounding is relative, on sums of non-negative
    # products: at most (outcomes + 3) roundings a session.
    l1 = law.error * law.outcomes

    def drift(j: int) -> float:
        return j * l1 * (1 + l1) ** j

    rounding = (sessions * (law.outcomes + 3) + 16) * UNIT_ROUNDOFF

    def probability(value: float) -> Figure:
        return Figure.probability(value, drift(sessions) + rounding * value * 1.01)

    money = [float(k * unit) for k in law.profits]
    mu = math.fsum(p * x for p, x in zip(law.probabilities, money))
    mu_error = law.error * math.fsum(abs(x) for x in money)
    square = math.fsum(p * x * x for p, x in zip(law.probabilities, money))
    square_error = law.error * math.fsum(x * x for x in money)
    biggest = max(abs(x) for x in money)

    mean = math.fsum(p * t for t, p in zip(totals, probabilities))
    variance = math.fsum(p * (t - mean) ** 2 for t, p in zip(totals, probabilities))
    own = rounding * math.fsum(p * abs(t) for t, p in zip(totals, probabilities))
    # Wald: E[total] = sum_j P(session j played) E[profit], and E[total^2] = sum_j (2 E[profit] E[total
    # before j; j played] + E[profit^2] P(j played)); the bounds follow each term's error.
    mean_error = own
    square_total_error = 2 * rounding * (variance + mean * mean)
    for j in range(1, sessions + 1):
        p_j, a_j, d_j = played[j], running[j - 1], drift(j - 1)
        mean_error += d_j * abs(mu) + (p_j + d_j) * mu_error
        a_error = d_j * (j - 1) * biggest
        square_total_error += 2 * (abs(mu) * a_error + (abs(a_j) + a_error) * mu_error)
        square_total_error += d_j * square + (p_j + d_j) * square_error
    variance_error = square_total_error + 2 * abs(mean) * mean_error + mean_error**2
    sd = math.sqrt(variance)
    sd_error = math.sqrt(variance_error) if sd == 0 else min(math.sqrt(variance_error), variance_error / sd)

    p_ahead = math.fsum(p for t, p in zip(totals, probabilities) if t > 0)
    expected_sessions = math.fsum(played[1:])
    second = math.fsum((2 * j - 1) * p for j, p in enumerate(played) if j > 0)
    sessions_error = sum(drift(j - 1) for j in range(1, sessions + 1)) + rounding * expected_sessions
    bets = law.expected_bets
    bets_error = sessions_error * bets + expected_sessions * bets * law.bets_relative_error
    _, ranges = _quantiles(ordered, QUANTILES, drift(sessions) + rounding, unit)
    return SeasonFigures(
        sessions=sessions,
        p_ahead=probability(p_ahead),
        p_ruin=probability(mass["ruin"]),
        p_season_goal=probability(mass["goal"]),
        p_time_budget=probability(mass["time"]),
        expected_total=Figure.number(mean, mean_error),
        sd_total=Figure.number(sd, sd_error),
        quantiles=ranges,
        expected_sessions=Figure.number(expected_sessions, sessions_error),
        sd_sessions=math.sqrt(max(0.0, second - expected_sessions**2)),
        expected_bets=Figure.number(expected_sessions * bets, bets_error),
        steps=tuple(steps),
        totals=tuple(totals),
        probabilities=tuple(probabilities),
        states=walked,
        peak_states=peak,
        law=law,
    )
