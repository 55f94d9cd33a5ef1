"""How long one session lasts, how deep it dips and how high it stakes, exactly:
the law of the number of bets, of the largest stake placed and of the lowest
balance reached, under the simulator's rules or a live table's (`rules`).

One walk, bet by bet, over (balance, wins in a row, largest stake index so
far, lowest balance so far), with float probabilities: the mass that stops at
bet n is the chance of n bets. A chain that only goes down (no la partage, no
rounding that lifts a run's start) runs out of mass and the walk is complete;
one that can come back up keeps a tail, which the walk follows until it can
change no figure past the tolerance, or its budget runs out.

The tail is bounded, not guessed: from any state a run of wins ends the
session within `stop` more bets (the stop count, or earlier the floor or the
table limit), so a session alive after n bets is still alive after n + k
(stop + 1) bets with probability at most (1 - p_win^stop)^k. Every figure
comes with its error (the walk's rounding, relative, on sums of products of
non-negative terms; the tail, absolute) and is given only when that error is
within 1e-9 of it, relative; otherwise it is None with an upper bound."""

from __future__ import annotations

import dataclasses
import math
from collections.abc import Callable
from fractions import Fraction
from numbers import Real

from ascendra_tools.exact.rules import Stakes, after_bet, after_win, after_zero, live_setup, plays_on
from ascendra_tools.exact.walk import Spread

__all__ = [
    "DEFAULT_WORK_BUDGET",
    "LengthTooLarge",
    "SessionLength",
    "Spread",
    "session_length",
]

RELATIVE = 1e-9  # the contract: within this of the exact value, relative, or given as a bound
UNIT_ROUNDOFF = 2.0**-53
TINY = 2.0**-1074  # the absolute error of a product that underflows
# State updates of the walk, all passes together (a few seconds a million).
DEFAULT_WORK_BUDGET = 1_000_000
# A step of the runs' convolution costs about a tenth of a state update.
CYCLE_STEPS_PER_UPDATE = 10
# A tail this light cannot move a figure that is still printed.
NEGLIGIBLE_TAIL = 1e-300
QUANTILES = (5, 50, 95)
NO_BET = -1  # the largest stake's index before any bet


class LengthTooLarge(ValueError):
    """args = (message, states needed)."""


@dataclasses.dataclass(frozen=True)
class SessionLength:
    """A session's length in bets, its largest stake and its lowest balance, exactly."""

    bets: Spread
    peak_stake: Spread  # 0 when no bet is placed
    lowest_balance: Spread  # the lowest balance after any spin, the initial one included
    # Each law: (value, probability) increasing in value; the bets' law as far as the walk went.
    bets_law: tuple[tuple[int, float], ...]
    peak_law: tuple[tuple[Real, float], ...]
    lowest_law: tuple[tuple[Real, float], ...]
    relative_error: float  # on each probability of the laws
    tail: float  # P(more bets than the walk went through): mass whose end is not known
    walked: int  # the bets' law is complete through this many bets
    states: int  # state visits
    decay: float  # p_win^stop: the least chance, from any state, to end within stop + 1 more bets
    block: int  # stop + 1

    def p_more_than(self, bets: int) -> tuple[float | None, float]:
        """P(more than `bets` bets): the value (None past the contract) and
        its upper bound."""
        if bets >= self.walked:
            # Past the walk: only the tail's geometric bound.
            blocks = (bets - self.walked) // self.block
            bound = self.tail * (1 - self.decay) ** blocks
            return (0.0 if bound == 0 else None), bound
        beyond = [p for n, p in self.bets_law if n > bets]
        value = math.fsum(beyond) + self.tail
        error = (self.relative_error + len(beyond) * UNIT_ROUNDOFF) * value + len(beyond) * TINY
        return _checked(value, error)


def _as_float(value: Real) -> float:
    try:
        return float(value)
    except OverflowError:  # an int past the largest double
        return math.inf


def _checked(value: float, error: float) -> tuple[float | None, float]:
    if error <= RELATIVE * (value - error):
        return value, value + error
    return None, value + error


def session_length(
    base_unit: Real,
    initial_balance: Real,
    goal: Real,
    max_loss: Real,
    stop: int,
    *,
    live: bool = False,
    p_win: Fraction = Fraction(18, 37),
    p_zero_back: Fraction = Fraction(0),
    max_stake: Real | None = None,
    work_budget: int | None = None,
    progress: Callable[[int, int], object] | None = None,
) -> SessionLength:
    """The law of one session's bets, largest stake and lowest balance.
    Live play rounds the amounts and every balance to cents and stops at
    `max_stake`; the simulator has no limit. LengthTooLarge when the work
    would pass `work_budget` state updates (None: the module's default, read
    at the call) before the figures can be given."""
    budget = DEFAULT_WORK_BUDGET if work_budget is None else work_budget
    if live:
        initial_balance, goal, max_loss = live_setup(initial_balance, goal, max_loss)
    rules = _Rules(
        floor=initial_balance - max_loss,
        stop=stop,
        stake=Stakes(base_unit),
        live=live,
        limit=max_stake if live else None,
        win=float(p_win),
        lose=float(1 - p_win - p_zero_back),
        zero=float(p_zero_back),
    )
    decay = float(p_win) ** stop * (1 - 1e-12)
    chain = _chain(rules, initial_balance, budget) if not p_zero_back else None
    if chain is not None:
        laws = _cycles(rules, chain, budget, progress)
    else:
        laws = _walk(rules, initial_balance, budget, decay, progress)
    bets, peaks, lows, relative, absolute, tail, n, states = laws
    stake = rules.stake
    bets_law = tuple(sorted(bets.items()))
    peak_law = tuple((0 if k == NO_BET else stake[k], p) for k, p in sorted(peaks.items()))
    lowest_law = tuple(sorted(lows.items()))
    block = stop + 1
    # The stake of a full run's last bet, as a float (infinite past the doubles) for a stop count in the billions.
    largest = max(stake[max(peaks)] if peaks else 0, _as_float(stake[stop - 1]))
    # Where the tail may still end: no balance below the floor (a stake is placed only above it).
    lowest_possible = min(rules.floor - 0.01, min(lows, default=rules.floor))
    highest = max((x for x, _ in lowest_law), default=initial_balance)
    return SessionLength(
        bets=_spread_bets(bets_law, relative, absolute, tail, n, decay, block),
        peak_stake=_spread_open(peak_law, relative, absolute, tail, (0, largest)),
        lowest_balance=_spread_open(lowest_law, relative, absolute, tail, (lowest_possible, highest)),
        bets_law=bets_law,
        peak_law=peak_law,
        lowest_law=lowest_law,
        relative_error=relative,
        tail=tail,
        walked=n - 1 if tail else n,
        states=states,
        decay=decay,
        block=block,
    )


@dataclasses.dataclass(frozen=True)
class _Rules:
    """The rules of the walk: the floor, the stop count, the stakes and the table."""

    floor: Real
    stop: int
    stake: Stakes
    live: bool
    limit: Real | None
    win: float
    lose: float
    zero: float

    def plays_on(self, balance, wins) -> bool:
        return plays_on(balance, wins, self.stake[wins], self.floor, self.stop, self.limit)


def _chain(rules: _Rules, start, budget: int) -> list[tuple[Real, int]] | None:
    """The session as a line of run starts, when it is one: every loss of a
    run leads to the same next start, below this one, and no balance of the
    run falls below its start; then the lowest balance is the last start and
    only each run's length matters. Each run's start and bet cap (the bets
    it places when it wins them all), or None when the session is not such
    a line."""
    caps = []
    while True:
        balance, wins, following = start, 0, None
        while rules.plays_on(balance, wins):
            bet = rules.stake[wins]
            placed = after_bet(balance, bet, live=rules.live)
            if following is None:
                following = placed
            if placed != following or not placed < start:
                return None
            balance = after_win(placed, bet)
            if balance < start:
                return None
            wins += 1
            if wins > budget * CYCLE_STEPS_PER_UPDATE:  # a stop count in the billions: not one line within budget
                return None
        caps.append((start, wins))
        if wins == 0:
            return caps
        if len(caps) * (wins + 1) > budget * CYCLE_STEPS_PER_UPDATE:
            return None
        start = following


def _cycles(rules: _Rules, chain: list[tuple[Real, int]], budget: int, progress):
    """The three laws over a line of run starts (`_chain`): run i places
    j bets and loses the j-th with chance win^(j-1) lose (j up to its cap
    L_i), which leads to run i + 1; it wins all L_i with chance win^L_i and
    the session ends. The bets are a sum over runs; the largest stake is the
    longest run's; the lowest balance the last start."""
    win, lose = rules.win, rules.lose
    # f[k]: P(reaching run i after `offset + k` bets); g[k + 1]: P(reaching it with the largest stake index k).
    f, offset = [1.0], 0
    g = {NO_BET: 1.0}
    bets: dict[int, float] = {}
    peaks: dict[int, float] = {}
    lows: dict[Real, float] = {}
    reach = 1.0
    relative = 0.0
    work = 0
    dropped = 0.0
    for i, (start, cap) in enumerate(chain):
        weights = [win**j * lose for j in range(cap)]  # the loss at bet j + 1
        full = win**cap
        # The session ends in run i: its cap of bets after the ones so far.
        for k, v in enumerate(f):
            if v:
                n = offset + k + cap
                bets[n] = bets.get(n, 0.0) + v * full
        for k, v in g.items():
            top = max(k, cap - 1)
            peaks[top] = peaks.get(top, 0.0) + v * full
        lows[start] = reach * full
        if cap == 0:
            break
        # Into run i + 1.
        following = [0.0] * (len(f) + cap)
        for j, w in enumerate(weights):
            following[j : j + len(f)] = [a + v * w for a, v in zip(following[j : j + len(f)], f)]
        work += len(f) * cap
        # Drop the ends that have underflowed far below anything shown, and say how much.
        low, high = 0, len(following)
        while low < high and following[low] < 1e-300:
            dropped += following[low]
            low += 1
        while high > low and following[high - 1] < 1e-300:
            dropped += following[high - 1]
            high -= 1
        f, offset = following[low:high], offset + 1 + low
        following_g: dict[int, float] = {}
        for k, v in g.items():
            for j, w in enumerate(weights):
                top = max(k, j)
                following_g[top] = following_g.get(top, 0.0) + v * w
        g = following_g
        reach *= math.fsum(weights)
        # Weights: j + 2 roundings; each entry a sum of cap products.
        relative += (3 * cap + 4) * UNIT_ROUNDOFF
        if progress is not None and i % 64 == 0:
            progress(work, budget)
        if work > budget * CYCLE_STEPS_PER_UPDATE:
            needed = int(work * (len(chain) / (i + 1)) ** 2) // CYCLE_STEPS_PER_UPDATE
            raise LengthTooLarge(
                f"the length of a session needs about {needed:,} states (the budget is {budget:,})", needed
            )
    sums = len(chain) + 2  # terms summed into one entry of a law
    relative = (relative + sums * UNIT_ROUNDOFF) * 1.01
    absolute = dropped + work * TINY
    # Complete: every count of bets through the largest is in the law.
    return bets, peaks, lows, relative, absolute, 0.0, max(bets) + 1, work + len(chain)


def _walk(rules: _Rules, initial_balance, budget: int, decay: float, progress):
    """The three laws by walking the session bet by bet, each in its own
    pass over (balance, wins in a row, the figure so far): the bets by the
    step a state stops at, the largest stake and the lowest balance by the
    state's own record."""
    block = rules.stop + 1
    passes = {}
    spent = 0
    for kind in ("bets", "peak", "low"):
        passes[kind] = _pass(rules, initial_balance, kind, budget, spent, decay, block, progress)
        spent += passes[kind][-1]
    bets, relative_b, n, tail, states_b = passes["bets"]
    peaks, relative_p, _, tail_p, states_p = passes["peak"]
    lows, relative_l, _, tail_l, states_l = passes["low"]
    relative = max(relative_b, relative_p, relative_l)
    states = states_b + states_p + states_l
    # One tail for all three (the same mass, summed in other orders): the largest, to be safe.
    tail = max(tail, tail_p, tail_l) * (1 + 1e-9) if tail else 0.0
    return bets, peaks, lows, relative, states * TINY, tail, n, states


def _pass(rules: _Rules, initial_balance, kind: str, budget: int, spent: int, decay: float, block: int, progress):
    stake = rules.stake
    moves = [rules.win, rules.lose] + ([rules.zero] if rules.zero else [])
    law: dict = {}
    additions: dict = {}
    first = NO_BET if kind == "peak" else initial_balance
    alive: dict[tuple, float] = {(initial_balance, 0, first): 1.0}
    relative = 0.0
    n = states = 0
    tail = 0.0
    while alive:
        following: dict[tuple, float] = {}
        incoming: dict[tuple, int] = {}
        for (balance, wins, mark), mass in alive.items():
            if not rules.plays_on(balance, wins):
                key = n if kind == "bets" else mark
                law[key] = law.get(key, 0.0) + mass
                additions[key] = additions.get(key, 0) + 1
                continue
            bet = stake[wins]
            placed = after_bet(balance, bet, live=rules.live)
            targets = [(after_win(placed, bet), wins + 1), (placed, 0)]
            if rules.zero:
                targets.append((after_zero(placed, bet), 0))
            for (to, to_wins), weight in zip(targets, moves):
                if kind == "peak":
                    to_mark = max(mark, wins)
                elif kind == "low":
                    to_mark = min(mark, to)
                else:
                    to_mark = None
                key = (to, to_wins, to_mark)
                following[key] = following.get(key, 0.0) + mass * weight
                incoming[key] = incoming.get(key, 0) + 1
        states += len(alive)
        alive = following
        # One rounding for the product, one for the float probability, one per extra path into a state.
        relative += (2 + max(incoming.values(), default=1)) * UNIT_ROUNDOFF
        n += 1
        if progress is not None and n % 64 == 0:
            progress(spent + states, budget)
        if not alive:
            break
        tail = math.fsum(alive.values())
        if tail < NEGLIGIBLE_TAIL or (n % block == 0 and _tail_settled(kind, tail, n, law, decay, block)):
            break
        if spent + states > budget:
            if tail > 1e-3:
                raise LengthTooLarge(
                    f"the length of a session needs more than {budget:,} state visits (the budget)", budget + 1
                )
            break  # the figures the tail cannot move are given, the others as bounds
    if not alive:
        tail = 0.0
    relative = (relative + max(additions.values(), default=1) * UNIT_ROUNDOFF) * 1.01
    return law, relative, n, tail, states


def _tail_settled(kind, tail, n, law, decay, block) -> bool:
    """True when the mass still alive can move no figure past the tolerance
    (by a margin): the moments of the bets by their tail bound, each
    probability of the largest stake or the lowest balance by the whole tail."""
    margin = 1e-4 * RELATIVE
    if kind == "bets":
        mean = math.fsum(k * p for k, p in law.items())
        square = math.fsum(k * k * p for k, p in law.items())
        first, second = _tail_moments(tail, n, decay, block)
        return first <= margin * mean and second <= margin * (square - mean * mean)
    smallest = min((p for p in law.values() if p > 0), default=1.0)
    return tail <= margin * smallest


def _tail_moments(tail: float, n: int, decay: float, block: int) -> tuple[float, float]:
    """Upper bounds on E[N; N >= n] and E[N^2; N >= n], N the bets, when
    P(N >= n) = tail and every block of bets ends the session with at least
    `decay` chance: P(N >= n + m) <= tail (1 - decay)^floor(m / block)."""
    if tail == 0:
        return 0.0, 0.0
    if decay <= 0:
        return math.inf, math.inf
    # E[N 1{N>=n}] = n P(N>=n) + sum_{m>n} P(N>=m); E[N^2 1{N>=n}] = n^2 P(N>=n) + sum_{m>n} (2m-1) P(N>=m).
    first = tail * (n + block / decay)
    second = tail * (n * n + block * ((2 * n + 2 * block + 1) / decay + 2 * block / decay**2))
    return first, second


def _quantile_ranges(law, relative, absolute, undetermined, complete):
    """Each quantile (the smallest value whose cumulative probability reaches
    the level) and the range it may lie in, given the error on the
    cumulative probabilities; `complete`: no mass beyond the law's last value."""
    cumulative, running = [], 0.0
    for _, p in law:
        running += p
        cumulative.append(running)

    def first(level):
        for (value, _), c in zip(law, cumulative):
            if c >= level:
                return value
        return law[-1][0] if complete and law else None

    out = {}
    for q in QUANTILES:
        level = q / 100
        # The error on a cumulative probability near the level.
        error = relative * level * 1.01 + absolute + undetermined + len(law) * UNIT_ROUNDOFF * level
        out[q] = (first(level - error), first(level + error))
    return out


def _spread(law, mean, mean_error, variance, variance_error, ranges, complete) -> Spread:
    bounds: dict[str, float] = {}
    if complete and len(law) == 1:
        # One value for certain: the figure is that value, nothing spreads.
        mean, mean_error, variance, variance_error = float(law[0][0]), 0.0, 0.0, 0.0
    shown_mean = mean if mean_error <= RELATIVE * (abs(mean) - mean_error) else None
    if shown_mean is None:
        bounds["mean"] = abs(mean) + mean_error
    sd = math.sqrt(max(variance, 0.0))
    sd_error = math.sqrt(variance_error) if sd == 0 else min(math.sqrt(variance_error), variance_error / sd)
    shown_sd = sd if sd_error == 0 or sd_error <= RELATIVE * (sd - sd_error) else None
    if shown_sd is None:
        bounds["sd"] = sd + sd_error
    quantiles = {}
    for q, (low, high) in ranges.items():
        quantiles[q] = low if low == high and low is not None else None
        if quantiles[q] is None and high is not None:
            bounds[f"q{q}"] = high
    return Spread(mean=shown_mean, sd=shown_sd, quantiles=quantiles, bounds=bounds)


def _moments(law, relative):
    total = math.fsum(p for _, p in law)
    mean = math.fsum(float(x) * p for x, p in law)
    variance = math.fsum(p * (float(x) - mean) ** 2 for x, p in law)
    scale = math.fsum(abs(float(x)) * p for x, p in law)
    return total, mean, variance, scale


def _spread_bets(law, relative, absolute, tail, n, decay, block) -> Spread:
    """The bets: complete through the walk, the tail bounded by its decay."""
    _, mean, variance, _ = _moments(law, relative)
    count = len(law) + 4
    first, second = _tail_moments(tail, n, decay, block)
    largest = law[-1][0] if law else 0
    mean_error = (relative + count * UNIT_ROUNDOFF) * mean + absolute * largest + first
    # The tail adds at most E[(N - mean)^2; tail] <= E[N^2; tail] + mean^2 tail; the mean's error
    # moves the variance by its square (the first-order term vanishes at the mean).
    variance_error = (
        (relative + 2 * count * UNIT_ROUNDOFF) * variance * 2
        + absolute * largest**2
        + second
        + mean * mean * tail
        + mean_error**2
    )
    ranges = _quantile_ranges(law, relative, absolute * len(law), tail, tail == 0)
    return _spread(law, mean, mean_error, variance, variance_error, ranges, tail == 0)


def _spread_open(law, relative, absolute, tail, span) -> Spread:
    """A figure whose tail mass may still end anywhere in `span` (lowest,
    highest value)."""
    _, mean, variance, scale = _moments(law, relative)
    count = len(law) + 4
    low, high = (float(x) for x in span)
    reach = max(abs(low), abs(high))
    width = high - low
    mean_error = (relative + count * UNIT_ROUNDOFF) * scale + absolute * reach + tail * reach
    variance_error = (
        (relative + 2 * count * UNIT_ROUNDOFF) * variance * 2 + (absolute + tail) * width**2 + mean_error**2
    )
    ranges = _quantile_ranges(law, relative, absolute * len(law), tail, tail == 0)
    return _spread(law, mean, mean_error, variance, variance_error, ranges, tail == 0)
