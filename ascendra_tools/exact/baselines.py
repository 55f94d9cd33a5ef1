"""The closed forms of three systems, the comparison's fast paths where
they are faster than the one walk (`walk`) or reach sizes past its budget
(`comparison` says which): flat betting's gambler's ruin, loss doubling's
run starts and bold play's orbit. None takes la partage: the walk prices a
zero's half-back as the table pays it, rounded to cents.

Each stops as soon as the goal is reached or its next stake would pass the
floor (or the table's limit). They are priced on the amounts' decimal
values, as typed (a float is read by its shortest text, 0.1 as 1/10, not by
its binary value), so that the lattice of balances is the one a player with
those amounts meets: a player betting 0.10 with 20.00 of room has 200 bets.
The stake is the one the module places, the base unit rounded to cents.

- Flat betting is gambler's ruin, in closed form.
- Loss doubling climbs one unit per won run: each run start is solved in
  order.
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
import math
from collections.abc import Callable
from decimal import Decimal
from fractions import Fraction
from numbers import Real

from ascendra_tools.exact.rules import Wheel
from ascendra_tools.exact.strategy import Strategy
from ascendra_tools.exact.walk import FIGURES, decimal_value

__all__ = [
    "FIGURES",
    "SIMULATOR",
    "SOLVERS",
    "NotComputed",
    "Outcome",
    "Strategy",
    "Table",
    "bold_orbit",
    "bold_play",
    "closed_form",
    "decimal_value",
    "figures_of",
    "flat_betting",
    "loss_doubling",
]

# States walked one by one in Python past which a line is refused (a few seconds of work).
STATE_LIMIT = 2_000_000
# Digits carried by the Decimal figures; a difference that cancels more than
# `PRECISION - SAFE_DIGITS` of them is given as a bound.
PRECISION = 60
SAFE_DIGITS = 12
# Figures smaller than this are given as a bound: a float cannot hold them to 1e-9.
TINY = 1e-300


class NotComputed(ValueError):
    """A strategy whose figures are not computed; args[0] says why."""


@dataclasses.dataclass(frozen=True)
class Table:
    """The rules every strategy plays by: the win and zero probabilities, and
    the table's largest stake (None: no limit)."""

    p_win: Fraction = Wheel().p_win
    p_zero_back: Fraction = Fraction(0)  # la partage: a zero returns half the stake (the walk's, not here)
    max_stake: Fraction | None = None

    @property
    def p_lose(self) -> Fraction:
        return 1 - self.p_win - self.p_zero_back

    @classmethod
    def of(cls, wheel: Wheel, max_stake: Real | None = None) -> Table:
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


def _no_la_partage(table: Table, name: str) -> None:
    if table.p_zero_back:
        raise NotComputed(f"{name}'s closed form has no la partage: the walk prices a zero's half-back")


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
    _no_la_partage(table, "flat betting")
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
    _no_la_partage(table, "loss doubling")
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
    _no_la_partage(table, "bold play")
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


def closed_form(
    name: str, base_unit, initial_balance, goal, max_loss, *, table: Table = SIMULATOR, exact: bool = False
) -> Strategy:
    """The line of the system `name` (a key of SOLVERS) by its closed form;
    NotComputed when the closed form does not reach it."""
    solve = SOLVERS[name]
    with decimal.localcontext(decimal_context()):
        line = strategy_of(name, *figures_of(solve(base_unit, initial_balance, goal, max_loss, table=table)))
    if exact:
        fractions, _ = figures_of(solve(base_unit, initial_balance, goal, max_loss, table=table, exact=True))
        line = with_exact(line, fractions)
    return line
