"""The strategies to set against Ascendra on the same wheel, floor and goal:
flat betting, a loss-doubling progression and bold play. Each stops as soon
as the goal is reached or its next stake would pass the floor (or the
table's limit).

They are priced on the amounts' decimal values, as typed (a float is read by
its shortest text, 0.1 as 1/10, not by its binary value), so that the lattice
of balances is the one a player with those amounts meets: a player betting
0.10 with 20.00 of room has 200 bets. The stake is the one the module places,
the base unit rounded to cents.

- Flat betting is gambler's ruin: a closed form without la partage; with it
  a zero moves the balance half a stake down, and the chain on half-stakes is
  solved as one banded linear system.
- Loss doubling climbs one unit per won run: each run start is solved in
  order; with la partage its states (balance, losses in a row) still form an
  acyclic chain, walked in order.
- Bold play stakes whatever reaches the goal with one win or everything above
  the floor. Its balances, scaled to whole numbers, follow y -> 2y mod L: one
  orbit, counted by number theory before it is walked (a tail as long as the
  power of 2 in L, then a cycle as long as the order of 2 modulo L's odd
  part), its cycle's affine map solved in closed form.

Probabilities are carried as Decimals of `PRECISION` digits with an unbounded
exponent, or as Fractions (`exact=True`, for tests): every probability is a
sum of products of the wheel's probabilities, so it keeps its relative
accuracy however small it is; the few differences taken are checked against
their cancellation."""

from __future__ import annotations

import dataclasses
import decimal
import heapq
import math
from collections.abc import Callable
from decimal import Decimal
from fractions import Fraction
from numbers import Real

from ascendra_tools.exact import session

__all__ = [
    "FIGURES",
    "SIMULATOR",
    "NotComputed",
    "Outcome",
    "Strategy",
    "Table",
    "baselines",
    "bold_play",
    "decimal_value",
    "flat_betting",
    "figures_of",
    "loss_doubling",
]

# States walked one by one in Python past which a line is refused (a few seconds of work).
STATE_LIMIT = 2_000_000
# Rows of the banded system kept for the solve back up (about 400 bytes each).
BANDED_LIMIT = 250_000
# Digits carried by the Decimal figures; a difference that cancels more than
# `PRECISION - SAFE_DIGITS` of them is given as a bound.
PRECISION = 60
SAFE_DIGITS = 12
# Figures smaller than this are given as a bound: a float cannot hold them to 1e-9.
TINY = 1e-300

FIGURES = ("p_goal", "p_profit", "expected_profit", "sd_profit", "expected_bets", "expected_wagered")


class NotComputed(ValueError):
    """A strategy whose figures are not computed; args[0] says why."""


@dataclasses.dataclass(frozen=True)
class Table:
    """The rules every strategy plays by: the win and zero probabilities, and
    the table's largest stake (None: no limit)."""

    p_win: Fraction = session.SINGLE_ZERO.p_win
    p_zero_back: Fraction = session.SINGLE_ZERO.p_zero_back  # la partage: a zero returns half the stake
    max_stake: Fraction | None = None

    @property
    def p_lose(self) -> Fraction:
        return 1 - self.p_win - self.p_zero_back

    @classmethod
    def of(cls, wheel: session.Wheel, max_stake: Real | None = None) -> Table:
        return cls(wheel.p_win, wheel.p_zero_back, None if max_stake is None else decimal_value(max_stake))


SIMULATOR = Table()  # the simulator's wheel: 18 of 37 pockets win, no zero rule, no limit


@dataclasses.dataclass(frozen=True)
class Outcome:
    """One strategy's session: the probability of each final profit, and the
    expected bets and amount wagered, as Decimals or Fractions. `cancel`
    is the largest ratio |terms| / |result| of a difference taken."""

    finals: dict[Fraction, object]  # profit -> probability
    expected_bets: object
    expected_wagered: object
    goal: Fraction
    cancel: float = 1.0
    p_goal: object | None = None  # P(goal) when the goal is judged otherwise than on the profit


def decimal_value(amount: Real) -> Fraction:
    """An amount as typed: a float by its shortest decimal text (what a user
    wrote to get it), anything else by its exact value."""
    if isinstance(amount, float):
        if not math.isfinite(amount):
            raise ValueError(f"not a finite amount: {amount!r}")
        return Fraction(repr(amount))
    return Fraction(amount)


def _stake(base_unit: Real) -> Fraction:
    """The module's first stake, the base unit rounded to cents (by the
    float's value, as the module rounds it), read as its decimal."""
    b = decimal_value(round(base_unit, 2))
    if b <= 0:
        raise NotComputed("a base unit that rounds to 0 places no bet")
    return b


def decimal_context() -> decimal.Context:
    return decimal.Context(prec=PRECISION, Emax=decimal.MAX_EMAX, Emin=decimal.MIN_EMIN)


class _Numbers:
    """Fractions or Decimals in the one context: `of` turns a Fraction into one."""

    def __init__(self, exact: bool) -> None:
        self.exact = exact
        self.zero = Fraction(0) if exact else Decimal(0)
        self.one = Fraction(1) if exact else Decimal(1)

    def of(self, value: Fraction):
        if self.exact:
            return Fraction(value)
        return Decimal(value.numerator) / Decimal(value.denominator)


def _no_bet(goal: Fraction, n: _Numbers) -> Outcome:
    return Outcome({Fraction(0): n.one}, n.zero, n.zero, goal)


def _cancellation(terms: float, result) -> float:
    return math.inf if result == 0 and terms != 0 else (terms / abs(float(result)) if result != 0 else 1.0)


# -- flat betting -------------------------------------------------------------------


def flat_betting(
    base_unit, initial_balance, goal, max_loss, *, table: Table = SIMULATOR, exact: bool = False
) -> Outcome:
    """One stake every spin until the goal is reached or the next stake would
    pass the floor; a stake above the table's limit places no bet at all."""
    n = _Numbers(exact)
    b, g, m = _stake(base_unit), decimal_value(goal), decimal_value(max_loss)
    if g <= 0 or m < b or (table.max_stake is not None and b > table.max_stake):
        return _no_bet(g, n)
    if table.p_zero_back:
        return _flat_la_partage(b, g, m, table, n)
    p, q = n.of(table.p_win), n.of(table.p_lose)
    top = math.ceil(g / b)  # the goal, in stakes above the start
    i = math.floor(m / b)  # the stakes the room affords: the start, in stakes above the lowest balance
    size = top + i
    if table.p_win == table.p_lose:
        v, bets = n.of(Fraction(i, size)), n.of(Fraction(i * top))
        ruin, cancel = 1 - v, 1.0
    else:
        # Gambler's ruin, P(reach size before 0 from i) = (r^i - 1) / (r^size - 1), r = q / p.
        r = q / p
        r_i, r_n = r**i, r**size
        v = (r_i - 1) / (r_n - 1)
        ruin = (r_n - r_i) / (r_n - 1)
        # Wald: the mean gain per bet is (p - q) stakes, so E[bets] = (i - size P(goal)) / (q - p).
        bets = (i - size * v) / (q - p)
        cancel = _cancellation(i + size * float(v), i - size * v)
    return Outcome({top * b: v, -i * b: ruin}, bets, bets * n.of(b), g, cancel)


def _flat_la_partage(b, g, m, table, n) -> Outcome:
    """Flat betting where a zero returns half the stake: on the lattice of
    half-stakes the moves are +2, -2 and -1, one banded system (two bands on
    each side), eliminated downwards and solved back up for the probability
    of each of the four final balances and the expected bets."""
    h = b / 2
    top = math.ceil(g / h)  # k >= top: the goal
    low = math.ceil(2 - m / h)  # k >= low: a stake is affordable
    size = top - low
    if size > BANDED_LIMIT:
        raise NotComputed(f"flat betting with la partage needs {size:,} states, more than {BANDED_LIMIT:,}")
    p, q, z = n.of(table.p_win), n.of(table.p_lose), n.of(table.p_zero_back)
    ends = (top, top + 1, low - 1, low - 2)
    slot = {k: s for s, k in enumerate(ends)}
    zero, one = n.zero, n.one
    # Row k (0-based from `low`): diagonal d, upper entries u1 (k+1), u2 (k+2), right-hand sides (4 ends, bets).
    rows = []
    for index in range(size):
        k = low + index
        rhs = [zero, zero, zero, zero, one]
        l2 = zero if k - 2 < low else -q
        l1 = zero if k - 1 < low else -z
        if k - 2 < low:
            rhs[slot[k - 2]] += q
        if k - 1 < low:
            rhs[slot[k - 1]] += z
        u2 = -p
        if k + 2 >= top:
            rhs[slot[k + 2]] += p
            u2 = zero
        d, u1 = one, zero
        if l2:
            d2, u1_2, u2_2, rhs2 = rows[index - 2]
            f = l2 / d2
            l1 -= f * u1_2
            d -= f * u2_2
            rhs = [a - f * c for a, c in zip(rhs, rhs2)]
        if l1:
            d1, u1_1, u2_1, rhs1 = rows[index - 1]
            f = l1 / d1
            d -= f * u1_1
            u1 -= f * u2_1
            rhs = [a - f * c for a, c in zip(rhs, rhs1)]
        rows.append((d, u1, u2, rhs))
    x1 = x2 = [zero] * 5  # the solutions at rows index+1 and index+2
    for index in range(size - 1, -low - 1, -1):
        d, u1, u2, rhs = rows[index]
        x = [(r - u1 * a - u2 * c) / d for r, a, c in zip(rhs, x1, x2)]
        x1, x2 = x, x1
    finals = {k * h: x1[s] for k, s in slot.items() if x1[s]}
    return Outcome(finals, x1[4], x1[4] * n.of(b), g)


# -- loss doubling ------------------------------------------------------------------


def loss_doubling(
    base_unit, initial_balance, goal, max_loss, *, table: Table = SIMULATOR, exact: bool = False
) -> Outcome:
    """Double after a loss, back to one stake after a win; the session ends
    at the goal, or when the next stake would pass the floor or the table's
    limit (as the module's live session ends at the limit)."""
    n = _Numbers(exact)
    b, g, m = _stake(base_unit), decimal_value(goal), decimal_value(max_loss)
    if g <= 0:
        return _no_bet(g, n)
    if table.p_zero_back:
        return _doubling_la_partage(b, g, m, table, n)
    q = n.of(table.p_lose)
    top = math.ceil(g / b)  # won runs to the goal: each gains one stake
    if top > STATE_LIMIT:
        raise NotComputed(f"loss doubling needs {top:,} run starts, more than {STATE_LIMIT:,}")
    limit = math.inf if table.max_stake is None else table.max_stake / b
    reach, bets, wagered = n.one, n.zero, n.zero
    finals: dict[Fraction, object] = {}
    affordable, powers = 0, [n.one]  # q^k
    for j in range(top):
        # Stakes 1, 2, 4, ... stakes while j + m/b affords them: the k-th needs 2^(k+1) - 1 in all.
        while 2 ** (affordable + 1) - 1 <= j + m / b and 2**affordable <= limit:
            affordable += 1
            powers.append(powers[-1] * q)
        bets += reach * sum(powers[:affordable], n.zero)
        wagered += reach * sum((powers[k] * 2**k for k in range(affordable)), n.zero)
        ruin = powers[affordable]
        lost = (j - (2**affordable - 1)) * b
        finals[lost] = finals.get(lost, n.zero) + reach * ruin
        reach *= 1 - ruin
        if not reach:
            break
    if reach:
        finals[top * b] = reach
    return Outcome(finals, bets, wagered * n.of(b), g)


def _doubling_la_partage(b, g, m, table, n) -> Outcome:
    """Loss doubling where a zero counts as a loss for the progression (the
    stake doubles) but returns half the stake. On the lattice of half-stakes,
    the states (offset j, losses in a row k) with stake c = 2^(k+1) never come
    back: j + c stays equal on a loss, grows on a win or a zero. Walked in
    that order."""
    h = b / 2
    top = math.ceil(g / h)
    bottom = math.ceil(-m / h)  # j - c >= bottom: the stake is affordable
    limit = math.inf if table.max_stake is None else table.max_stake / h
    levels = max(1, (top - bottom).bit_length() + 1)
    bound = 2 * (top - bottom + 1) * levels  # offsets below the goal plus a stake, times the stake levels
    if bound > STATE_LIMIT:
        raise NotComputed(f"loss doubling with la partage needs up to {bound:,} states, more than {STATE_LIMIT:,}")
    p, q, z = n.of(table.p_win), n.of(table.p_lose), n.of(table.p_zero_back)
    mass = {(0, 0): n.one}
    heap = [(2, 0, 0)]  # (j + c, k, j)
    bets = wagered = n.zero
    finals: dict[Fraction, object] = {}

    def send(j, k, weight):
        key = (j, k)
        if key not in mass:
            mass[key] = n.zero
            heapq.heappush(heap, (j + 2 ** (k + 1), k, j))
        mass[key] += weight

    while heap:
        _, k, j = heapq.heappop(heap)
        weight = mass.pop((j, k))
        c = 2 ** (k + 1)
        if j >= top or j - c < bottom or c > limit:
            finals[j * h] = finals.get(j * h, n.zero) + weight
            continue
        bets += weight
        wagered += weight * c
        send(j + c, 0, weight * p)
        send(j - c, k + 1, weight * q)
        send(j - c // 2, k + 1, weight * z)
    return Outcome(finals, bets, wagered * n.of(h), g)


# -- bold play ----------------------------------------------------------------------


def _order_of_two(m: int, limit: int) -> int | None:
    """The smallest k >= 1 with 2^k = 1 (mod m), m odd and > 1, or None when
    it is above `limit`: baby steps 2^j, giant steps 2^(i s), s ~ sqrt(limit)."""
    s = math.isqrt(limit) + 1
    baby: dict[int, int] = {}
    x = 1
    for j in range(s):
        if j and x == 1:
            return j
        baby.setdefault(x, j)
        x = 2 * x % m
    giant = y = x  # 2^s
    for i in range(1, s + 2):
        j = baby.get(y)
        if j is not None:
            k = i * s - j
            return k if k <= limit else None
        y = y * giant % m
    return None


def bold_orbit(start: int, length: int, limit: int = STATE_LIMIT) -> tuple[int, int | None]:
    """Bold play's orbit from y = start on 0 < y < length: its tail (the
    states before the cycle) and its cycle's length (None: it ends, 0: the
    cycle is longer than `limit`)."""
    g = math.gcd(start, length)
    scaled = length // g
    tail = (scaled & -scaled).bit_length() - 1  # the power of 2 in the scaled length
    odd = scaled >> tail
    if odd == 1:
        return tail, None
    cycle = _order_of_two(odd, limit)
    return tail, 0 if cycle is None else cycle


def bold_play(base_unit, initial_balance, goal, max_loss, *, table: Table = SIMULATOR, exact: bool = False) -> Outcome:
    """Stake whatever reaches the goal with one win, or everything left above
    the floor; a bold stake above the table's limit ends the session (as the
    module's live session ends at the limit)."""
    n = _Numbers(exact)
    g, m = decimal_value(goal), decimal_value(max_loss)
    if g <= 0 or m <= 0:
        return _no_bet(g, n)
    if table.p_zero_back:
        raise NotComputed(
            "bold play with la partage: a zero returns half a stake, so its balances split at every zero "
            "with no finite lattice; not solved here"
        )
    scale = math.lcm(g.denominator, m.denominator)  # the start and its balance play no part
    length, y = int((g + m) * scale), int(m * scale)  # in 1/scale: the floor at 0, the goal at length
    tail, cycle = bold_orbit(y, length)
    if cycle == 0 or tail + (cycle or 0) > STATE_LIMIT:
        count = "more than" if cycle == 0 else f"{tail + cycle:,},"
        raise NotComputed(f"bold play's orbit has {count} {STATE_LIMIT:,} states or more")
    p, q = n.of(table.p_win), n.of(table.p_lose)
    limit = math.inf if table.max_stake is None else table.max_stake * scale

    def walk(y, steps, reach):
        """`steps` bets along the orbit from y with probability `reach`:
        each final profit's probability, the bets and stakes (in 1/scale),
        the probability of going on and where, or None at the limit."""
        finals, bets, wagered = {}, n.zero, n.zero
        for _ in range(steps):
            stake = min(y, length - y)
            if stake > limit:
                key = Fraction(y, scale) - m
                finals[key] = finals.get(key, n.zero) + reach
                return finals, bets, wagered, n.zero, None
            bets += reach
            wagered += reach * stake
            if 2 * y >= length:  # a win reaches the goal
                finals[g] = finals.get(g, n.zero) + reach * p
                reach *= q
                y = 2 * y - length
            else:  # a loss ends at the floor
                finals[-m] = finals.get(-m, n.zero) + reach * q
                reach *= p
                y = 2 * y
            if y == 0:
                finals[-m] = finals.get(-m, n.zero) + reach
                return finals, bets, wagered, n.zero, None
        return finals, bets, wagered, reach, y

    finals, bets, wagered, reach, y = walk(y, tail, n.one)
    if cycle and y is not None:
        # Once round the cycle from its first state, then every further round scaled by 1 / (1 - C).
        round_finals, round_bets, round_wagered, c, back = walk(y, cycle, n.one)
        factor = reach / (1 - c) if back is not None else reach
        for key, value in round_finals.items():
            finals[key] = finals.get(key, n.zero) + factor * value
        bets += factor * round_bets
        wagered += factor * round_wagered
    return Outcome(finals, bets, wagered * n.of(Fraction(1, scale)), g)


# -- the figures --------------------------------------------------------------------


def figures_of(outcome: Outcome) -> tuple[dict[str, object], dict[str, float]]:
    """P(goal), P(profit), the expected profit and its variance, the expected
    bets and amount wagered, in the outcome's numbers; and, for the figures
    that come from a difference, the worst cancellation met (|terms| / |result|)."""
    finals = outcome.finals
    zero = next(iter(finals.values())) * 0
    exact = isinstance(zero, Fraction)

    def of(x: Fraction):
        return x if exact else Decimal(x.numerator) / Decimal(x.denominator)

    p_goal = outcome.p_goal
    if p_goal is None:
        p_goal = sum((v for x, v in finals.items() if x >= outcome.goal), zero)
    p_profit = sum((v for x, v in finals.items() if x > 0), zero)
    terms = [v * of(x) for x, v in finals.items()]
    mean = sum(terms, zero)
    variance = sum((v * (of(x) - mean) ** 2 for x, v in finals.items()), zero)
    figures = {
        "p_goal": p_goal,
        "p_profit": p_profit,
        "expected_profit": mean,
        "variance_profit": variance,
        "expected_bets": outcome.expected_bets,
        "expected_wagered": outcome.expected_wagered,
    }
    cancel = {
        "expected_profit": _cancellation(sum(abs(float(t)) for t in terms), mean),
        "expected_bets": outcome.cancel,
        "expected_wagered": outcome.cancel,
    }
    return figures, cancel


@dataclasses.dataclass(frozen=True)
class Strategy:
    """One line of the comparison. A figure that cannot be given to 1e-9 of
    its value is None, with `bounds[name]` a bound on its size; a strategy
    not computed has every figure None and `reason`."""

    name: str
    p_goal: float | None = None  # P(the session ends at or above initial balance + goal)
    p_profit: float | None = None  # P(it ends above the initial balance)
    expected_profit: float | None = None
    sd_profit: float | None = None
    expected_bets: float | None = None
    expected_wagered: float | None = None
    bounds: dict[str, float] = dataclasses.field(default_factory=dict)
    reason: str | None = None
    exact: dict[str, Fraction] | None = None  # the same figures as Fractions (variance for sd), when asked for


def strategy_of(name: str, figures: dict[str, object], cancel: dict[str, float]) -> Strategy:
    """Floats of Decimal figures: each correct to well past 1e-9 unless it
    is below what a float holds, or a difference cancelled too many digits."""
    values, bounds = {}, {}
    for key in FIGURES:
        if key == "sd_profit":
            value = figures["variance_profit"].sqrt(decimal_context())
        else:
            value = figures[key]
        number = float(value)
        lost = cancel.get(key, 1.0)
        if value and abs(value) < TINY:
            values[key], bounds[key] = None, TINY
        elif not lost < 10.0 ** (PRECISION - SAFE_DIGITS):
            # |x| <= |computed| + |terms| x the digits carried; |terms| = lost x |computed|.
            spread = lost * abs(number) if math.isfinite(lost) else 1.0
            values[key], bounds[key] = None, abs(number) + spread * 10.0 ** (SAFE_DIGITS - PRECISION)
        else:
            values[key] = number
    return Strategy(name, **values, bounds=bounds)


def with_exact(line: Strategy, fractions: dict[str, object]) -> Strategy:
    return dataclasses.replace(line, exact=fractions)


SOLVERS: dict[str, Callable[..., Outcome]] = {
    "flat": flat_betting,
    "loss-doubling": loss_doubling,
    "bold": bold_play,
}


def baseline(
    name: str, base_unit, initial_balance, goal, max_loss, *, table: Table = SIMULATOR, exact: bool = False
) -> Strategy:
    """One baseline's line, or its reason for not being computed."""
    solve = SOLVERS[name]
    try:
        with decimal.localcontext(decimal_context()):
            line = strategy_of(name, *figures_of(solve(base_unit, initial_balance, goal, max_loss, table=table)))
        if exact:
            fractions, _ = figures_of(solve(base_unit, initial_balance, goal, max_loss, table=table, exact=True))
            line = with_exact(line, fractions)
        return line
    except NotComputed as error:
        return Strategy(name, reason=str(error.args[0]))


def baselines(
    base_unit: Real,
    initial_balance: Real,
    goal: Real,
    max_loss: Real,
    stop: int,
    *,
    wheel: session.Wheel = session.SINGLE_ZERO,
    max_stake: Real | None = None,
    live: bool = False,
    byte_budget: int = session.DEFAULT_BYTE_BUDGET,
    quit_at_goal: bool = False,
    progress: session.Progress | None = None,
    exact: bool = False,
) -> list[Strategy]:
    """Ascendra (the simulator's rules on `wheel`, or live-table rules with
    `live`) against the three baselines on the same table, with Ascendra's
    stakes played by one who quits at the goal after it when `quit_at_goal`.
    A line that cannot be computed carries its reason; the others are still
    given."""
    if wheel.la_partage and not live:
        raise ValueError("the simulator has no la partage rule: give live=True")
    table = Table.of(wheel, max_stake if live else None)
    amounts = (base_unit, initial_balance, goal, max_loss)
    lines = [_ascendra(*amounts, stop, wheel, max_stake, live, byte_budget, progress)]
    if quit_at_goal:
        lines.append(_quitting(amounts, stop, wheel, max_stake, live, byte_budget, exact))
    lines += [baseline(name, base_unit, initial_balance, goal, max_loss, table=table, exact=exact) for name in SOLVERS]
    return lines


# The engine's names for the figures of a line.
_ENGINE_NAMES = {
    "p_goal": "p_success",
    "p_profit": "p_profit",
    "expected_profit": "expected_profit",
    "sd_profit": "sd_profit",
    "expected_bets": "expected_bets",
    "expected_wagered": "expected_wagered",
}


def engine_strategy(name: str, figures: dict[str, float | None], engine_bounds: dict[str, float]) -> Strategy:
    """A line of the engine's figures: each good to 1e-9 relative already,
    or None with the engine's bound on it."""
    bounds = {
        key: engine_bounds[_ENGINE_NAMES[key]]
        for key in FIGURES
        if figures[key] is None and _ENGINE_NAMES[key] in engine_bounds
    }
    return Strategy(name, **{key: figures[key] for key in FIGURES}, bounds=bounds)


QUIT_AT_GOAL = "ascendra-quit-at-goal"


def _quitting(amounts, stop, wheel, max_stake, live, byte_budget, exact) -> Strategy:
    """Ascendra's stakes quitting at the goal, from the one walk on the module's own books."""
    from ascendra_tools.exact.rules import Rules

    rules = Rules(zeros=wheel.zeros, la_partage=wheel.la_partage, live=live, max_stake=max_stake if live else None)
    try:
        w = session.quitting_at_goal(*amounts, stop, rules, byte_budget=byte_budget)
        line = Strategy(QUIT_AT_GOAL, **w.figures(), bounds=dict(w.bounds))
        if exact:
            line = with_exact(line, session.quitting_at_goal(*amounts, stop, rules, exact=True).exact)
        return line
    except (session.StateBudgetExceeded, session.NotComputable) as error:
        return Strategy(QUIT_AT_GOAL, reason=str(error.args[0]))


def _ascendra(base_unit, initial_balance, goal, max_loss, stop, wheel, max_stake, live, byte_budget, progress):
    amounts = (base_unit, initial_balance, goal, max_loss)
    budget = {"byte_budget": byte_budget, "progress": progress}
    try:
        if live:
            from ascendra_tools.exact.live import live_odds  # only the live table needs it

            o = live_odds(*amounts, stop, max_stake=max_stake, wheel=wheel, **budget)
            figures = {
                "p_goal": None if o.percentage is None else o.percentage / 100,
                "p_profit": o.p_profit,
                "expected_profit": o.expected_profit,
                "sd_profit": o.sd_profit,
                "expected_bets": o.expected_bets,
                "expected_wagered": o.expected_wagered,
            }
            return engine_strategy("ascendra", figures, o.bounds)
        d = session.distribution(*amounts, stop, wheel=wheel, **budget)
        figures = {
            "p_goal": d.p_success,
            "p_profit": d.p_profit,
            "expected_profit": d.expected_profit,
            "sd_profit": d.sd_profit,
            "expected_bets": d.expected_bets,
            "expected_wagered": d.expected_wagered,
        }
        return engine_strategy("ascendra", figures, d.bounds)
    except (session.StateBudgetExceeded, session.NotComputable) as error:
        return Strategy("ascendra", reason=str(error.args[0]))
