"""The one exact walk over (balance, system state), for any betting system
written as a small state machine (`systems.machine.System`), on the
compiled engine (`_ascendra_engine.system_walk`).

Two books. Lattice books (every system but Ascendra's own) take the
amounts as typed: a float by its shortest decimal (0.1 is a tenth), the
first stake the base unit rounded to cents, and under live rules the
amounts rounded to cents first as the module's live setup does; every
balance is then a whole number of one unit u (a cent under la partage, so
that each half-back the table pays, round(stake / 2, 2), is whole), and
every booking is exact. Module books (Ascendra's stakes) keep the module's
own arithmetic: its floats in the simulator, cents live.

Every figure comes back as a value within 1e-9 (relative) of the exact one,
or as None with an upper bound in `bounds`; a walk too large for the memory
budget is refused before it starts ("needs about N states"), never answered
wrongly. One optional mark per walk gives a second law beside the final
balance: the bets placed, the largest stake placed, or the lowest balance
reached."""

from __future__ import annotations

import dataclasses
import functools
import math
from collections.abc import Callable
from fractions import Fraction
from numbers import Real

import _ascendra_engine as _engine

from ascendra_tools.exact.rules import SIMULATOR, Rules, live_setup
from ascendra_tools.exact.systems.machine import System, TableTooLarge, table

__all__ = [
    "FIGURES",
    "MARKS",
    "Final",
    "NotComputable",
    "Spread",
    "StateBudgetExceeded",
    "SystemWalk",
    "decimal_value",
    "estimate",
    "walk",
]

FIGURES = ("p_goal", "p_profit", "expected_profit", "sd_profit", "expected_bets", "expected_wagered")
MARKS = (None, "bets", "peak", "low")
TOLERANCE = 1e-9
DEFAULT_BYTE_BUDGET = 512 << 20
WORK_LIMIT = 100_000_000  # node settlements over all passes (seconds of work)
NODE_LIMIT = 20_000  # exact mode: Fractions of thousands of digits past this
# The table of a system's states costs about this much Python memory per state.
TABLE_BYTES_PER_STATE = 1024
PROGRESS_INTERVAL = 0.25  # seconds between progress calls
QUANTILES = (5, 50, 95)
UNIT_ROUNDOFF = 2.0**-53

StateBudgetExceeded = _engine.StateBudgetExceeded  # args = (message, states needed, bytes needed)
NotComputable = _engine.NotComputable  # args = (message,)

Progress = Callable[[int, int], object]  # (nodes settled, nodes expected)


def decimal_value(amount: Real) -> Fraction:
    """An amount as typed: a float by its shortest decimal text (what a user
    wrote to get it), anything else by its exact value."""
    if isinstance(amount, float):
        if not math.isfinite(amount):
            raise ValueError(f"not a finite amount: {amount!r}")
        return Fraction(repr(amount))
    return Fraction(amount)


@dataclasses.dataclass(frozen=True)
class Final:
    """One entry of the final table: the session's profit, its mark (the
    bets as an int, the largest stake or the lowest balance in money; None
    without a mark) and its probability (a Fraction in exact mode)."""

    profit: Fraction
    mark: int | Fraction | None
    probability: float | Fraction


@dataclasses.dataclass(frozen=True)
class Spread:
    """One figure of a session: its mean, standard deviation and quantiles;
    each exact to 1e-9 relative or None with its upper bound (for the mean
    and the standard deviation, on their size) in `bounds` under its name
    (quantiles as "q5", "q50", "q95")."""

    mean: float | None
    sd: float | None
    quantiles: dict[int, float | None]
    bounds: dict[str, float] = dataclasses.field(default_factory=dict)

    def scaled(self, factor: float) -> Spread:
        """The same law in other units (bets into minutes); factor >= 0."""

        def scale(value):
            return None if value is None else value * factor

        return Spread(
            mean=scale(self.mean),
            sd=scale(self.sd),
            quantiles={q: scale(v) for q, v in self.quantiles.items()},
            bounds={name: bound * factor for name, bound in self.bounds.items()},
        )


@dataclasses.dataclass(frozen=True)
class SystemWalk:
    """One system's session, walked exactly.

    Each figure (named as in FIGURES) is a float within 1e-9 of the exact
    value, or None with an upper bound in `bounds` (on the magnitude for the
    expected profit); `errors` holds how far each value may lie from the
    exact one (absolute; 0 in exact mode). `finals` is the table of (profit, mark, probability),
    by profit then mark; each probability is good to `rounding_bound`
    relative, and `dropped` + `unresolved` of the probability is not in it
    (dropped below the walk's threshold, or its error bound: still moving,
    or the residual of an elimination), `dropped_room` being that dropped
    mass times its room above the floor. In exact mode every probability is
    a Fraction, `exact` holds the figures as Fractions (the variance of the
    profit as "variance_profit") and the floats are theirs."""

    system: str
    books: str
    rules: Rules
    mark: str | None
    p_goal: float | None
    p_profit: float | None
    expected_profit: float | None
    sd_profit: float | None
    expected_bets: float | None
    expected_wagered: float | None
    bounds: dict[str, float]
    errors: dict[str, float]
    table: _Table = dataclasses.field(repr=False)  # the final table as the engine gave it
    rounding_bound: float
    dropped: float
    dropped_room: float
    unresolved: float
    edge: float  # the least expected loss per unit staked (lattice books; 0: none claimed)
    largest_stake: Fraction  # of the bets the walk can place, in money
    floor: Fraction  # the loss floor in money: initial balance - loss limit
    open_marks: tuple[Fraction | int, Fraction | int] | None  # the range of marks of the mass not in the table
    open_bets: tuple[float, float]  # bounds on E[bets] and E[bets^2] of that mass (the bets mark)
    complete: bool  # every node the session can reach was met: the table lists every (profit, mark) there is
    states: int
    sweeps: int
    estimated_states: int
    steps: int
    exact: dict[str, Fraction] | None = None

    def figures(self) -> dict[str, float | None]:
        return {name: getattr(self, name) for name in FIGURES}

    @functools.cached_property
    def finals(self) -> tuple[Final, ...]:
        """(profit, mark, probability), by profit then mark."""
        return self.table.finals(self.mark)

    @property
    def open_mass(self) -> float:
        return self.dropped + self.unresolved

    def law(self) -> tuple[tuple[int | Fraction, float | Fraction], ...]:
        """The mark's law: (mark, probability), increasing in the mark."""
        if self.mark is None:
            raise ValueError("a walk without a mark has no mark law")
        return self.table.law(self.mark)

    def p_more_than(self, bets: int) -> tuple[float | None, float]:
        """P(more than `bets` bets), from a walk with the bets mark: the value
        (None when it is not good to 1e-9) and its upper bound."""
        if self.mark != "bets":
            raise ValueError("P(more than N bets) needs the bets mark")
        open_mass = self.open_mass
        if not open_mass or (self.open_marks is not None and bets < self.open_marks[0]):
            # Every session that ends within `bets` bets is in the table: near 1, the value is its complement's.
            within = [float(p) for n, p in self.law() if n <= bets]
            short = math.fsum(within)
            if short == 0:
                return 1.0, 1.0
            if short <= 0.5:
                error = (self.rounding_bound + (len(within) + 2) * UNIT_ROUNDOFF) * short + UNIT_ROUNDOFF
                return _checked(1 - short, error)
        beyond = [float(p) for n, p in self.law() if n > bets]
        value = math.fsum(beyond)
        error = (self.rounding_bound + (len(beyond) + 2) * UNIT_ROUNDOFF) * value
        if open_mass and self.open_marks is not None and bets < self.open_marks[0]:
            value += open_mass  # every open session has placed more than `bets` already
            error += (2 * UNIT_ROUNDOFF) * value
        elif open_mass:
            error += open_mass
        return _checked(value, error)

    def spread(self) -> Spread:
        """The mean, standard deviation and quantiles of the mark's law, each
        with its error: the table's rounding, and where the open mass may
        still end (bets: its moments' bounds; the largest stake: up to the
        largest the walk can place; the lowest balance: down to the floor)."""
        law = [(float(v), float(p)) for v, p in self.law()]
        span = self._open_range(law)
        if len(law) == 1 and (self.complete or span == (law[0][0], law[0][0])):
            # One value, and the open mass can end nowhere else: a certainty, not a spread.
            return Spread(mean=law[0][0], sd=0.0, quantiles=dict.fromkeys(QUANTILES, law[0][0]))
        return _spread(law, span, self.rounding_bound, self.open_mass, self.open_bets)

    def _open_range(self, law) -> tuple[float, float] | None:
        """Where the marks of the mass not in the table may end: among the
        table's own when the walk met every node, else by the mark's kind."""
        if not self.open_mass:
            return None
        if self.complete:
            return law[0][0], law[-1][0]
        if self.open_marks is None:
            return None
        low, high = (float(v) for v in self.open_marks)
        if self.mark == "bets":
            return low, math.inf
        if self.mark == "peak":
            return low, max(high, float(self.largest_stake))
        return float(self.floor), high


def _checked(value: float, error: float) -> tuple[float | None, float]:
    if error <= TOLERANCE * (value - error):
        return value, value + error
    return None, value + error


def _moments(law):
    total = math.fsum(p for _, p in law)
    mean = math.fsum(v * p for v, p in law) / total if total else 0.0
    spread = math.fsum(p * (v - mean) ** 2 for v, p in law)
    size = math.fsum(p * abs(v - mean) for v, p in law)
    return total, mean, spread, size


def _open_moments(mean, span, mass, bets):
    """Bounds on |E[v - mean; open]| and E[(v - mean)^2; open] for the open
    mass with its marks ending in `span`; for the bets (span up to infinity)
    the engine's bounds E[N; open] <= first, E[N^2; open] <= second."""
    low, high = span
    if math.isinf(high):
        first, second = bets
        above = max(first - mean * mass, mean * mass - low * mass)
        square = max(0.0, second - 2 * mean * low * mass + mean * mean * mass)
        return above, square
    far = max(abs(low - mean), abs(high - mean))
    return mass * far, mass * far * far


def _spread(law, span, rounding, open_mass, bets) -> Spread:
    """The mark's spread. With S0, S1 the table's mass and first moment about
    its own mean (S1 = 0), and the open mass' moments about that mean bounded
    by e1 (first) and e2 (second): |E - mean| <= (e1 + rounding) and
    |Var - V| <= e2 + e1^2 + (rounding) V, V the table's centred second moment."""
    total, mean, spread, size = _moments(law)
    count = len(law) + 4
    relative = rounding + count * UNIT_ROUNDOFF
    e1, e2 = (0.0, 0.0) if span is None else _open_moments(mean, span, open_mass, bets)
    mean_error = relative * (size + abs(mean) * total) + e1
    variance_error = 2 * relative * spread + e2 + e1 * e1 + mean_error**2 + mean * mean * open_mass
    bounds: dict[str, float] = {}
    shown_mean = mean if mean_error <= TOLERANCE * (abs(mean) - mean_error) else None
    if shown_mean is None:
        bounds["mean"] = abs(mean) + mean_error
    sd = math.sqrt(max(spread, 0.0))
    sd_error = math.sqrt(variance_error) if sd == 0 else min(math.sqrt(variance_error), variance_error / sd)
    shown_sd = sd if sd_error == 0 or sd_error <= TOLERANCE * (sd - sd_error) else None
    if shown_sd is None:
        bounds["sd"] = sd + sd_error
    quantiles = {}
    for q, (low, high) in _quantile_ranges(law, relative, open_mass, span).items():
        quantiles[q] = low if low == high and low is not None else None
        if quantiles[q] is None and high is not None:
            bounds[f"q{q}"] = high
    return Spread(mean=shown_mean, sd=shown_sd, quantiles=quantiles, bounds=bounds)


def _quantile_ranges(law, relative, open_mass, span):
    """Each quantile (the smallest value whose cumulative probability reaches
    the level) and the range it may lie in: the cumulative probabilities are
    off by their rounding, and the open mass may lie anywhere in `span`."""
    cumulative, running = [], 0.0
    for _, p in law:
        running += p
        cumulative.append(running)

    def first(level):
        for (value, _), c in zip(law, cumulative):
            if c >= level:
                return value
        return law[-1][0] if not open_mass and law else None

    out = {}
    for q in QUANTILES:
        level = q / 100
        error = relative * level * 1.01 + len(law) * UNIT_ROUNDOFF * level
        # Open mass below every listed value would push each cumulative probability up by it.
        low = first(level - error - open_mass)
        out[q] = (low, first(level + error))
    return out


@dataclasses.dataclass(frozen=True)
class _Table:
    """The engine's final table (balances, units, marks, masses) and the
    books that read it: the entries are made into Fractions when asked for."""

    books: object
    units: list | None
    balances: list
    marks: list
    masses: list

    def finals(self, mark: str | None) -> tuple[Final, ...]:
        books = self.books
        units = self.units or [None] * len(self.balances)
        return tuple(
            Final(books.profit(u, b), books.money_mark(mark, m), p)
            for u, b, m, p in zip(units, self.balances, self.marks, self.masses)
        )

    def law(self, mark: str | None) -> tuple:
        law: dict = {}
        for m, p in zip(self.marks, self.masses):
            law[m] = law.get(m, 0) + p
        return tuple((self.books.money_mark(mark, m), law[m]) for m in sorted(law))


# -- the walk -----------------------------------------------------------------------


def walk(
    system: System,
    amounts: tuple[Real, Real, Real, Real],
    rules: Rules = SIMULATOR,
    *,
    mark: str | None = None,
    exact: bool = False,
    byte_budget: int = DEFAULT_BYTE_BUDGET,
    smallest: float | None = None,
    progress: Progress | None = None,
    work_limit: int | None = None,
) -> SystemWalk:
    """One session of `system` with `amounts` = (base_unit, initial_balance,
    goal, max_loss) as the tool's options give them, at the table `rules`.
    `mark`: None, "bets", "peak" or "low". `smallest`: the smallest
    probability of the final table wanted as a value, and with the bets mark
    of P(more than N bets): the walk carries and drops far less than it,
    deeper than its first threshold, within the budget and its work limit
    (default 1e-300 with the bets mark, none without). `work_limit`: the node
    settlements over all passes (default WORK_LIMIT), past which the figures
    left open are bounds. StateBudgetExceeded past `byte_budget`; NotComputable when the
    amounts leave what the walk books exactly (or, in exact mode, when the
    session can come back to a node it left, or passes NODE_LIMIT nodes)."""
    books, states, probabilities, arguments = _prepared(
        system, amounts, rules, mark, exact, byte_budget, smallest, progress
    )
    if work_limit is not None:
        arguments["work_limit"] = work_limit
    # Fractions both ways: exact mode walks them, the native walk takes each within one of its own roundings.
    result = _engine.system_walk(states, *probabilities, **arguments)
    if exact:
        return _exact_walk(system, rules, mark, books, result)
    return _system_walk(system, rules, mark, books, result)


def estimate(
    system: System,
    amounts: tuple[Real, Real, Real, Real],
    rules: Rules = SIMULATOR,
    *,
    mark: str | None = None,
    byte_budget: int = DEFAULT_BYTE_BUDGET,
    smallest: float | None = None,
) -> tuple[int, int]:
    """The nodes and bytes `walk` with the same arguments would take by the
    engine's estimate, the one its budget refuses by, made before any work
    and in no time: StateBudgetExceeded at once when the system's own table
    passes `byte_budget`, NotComputable as the walk would be."""
    _, states, probabilities, arguments = _prepared(system, amounts, rules, mark, False, byte_budget, smallest, None)
    arguments["byte_budget"] = 0  # every estimate is above it: the engine refuses with its estimate
    try:
        _engine.system_walk(states, *probabilities, **arguments)
    except StateBudgetExceeded as refused:
        return refused.args[1], refused.args[2]
    raise AssertionError("the engine walked past a budget of 0 bytes")


def _prepared(system, amounts, rules, mark, exact, byte_budget, smallest, progress):
    """The books, the system's table, the wheel's probabilities and the
    engine's arguments for one walk."""
    if mark not in MARKS:
        raise ValueError(f"mark must be one of {MARKS}, not {mark!r}")
    books = _Lattice(amounts, rules) if system.books == "lattice" else _Module(amounts, rules)
    if system.books == "lattice":
        _refuse_early(system, books, mark, byte_budget)
    states = _table(system, books, byte_budget)
    probabilities = (rules.p_win, rules.p_lose, rules.p_zero_back)
    arguments = dict(
        books.arguments(exact),
        mark=mark,
        exact=exact,
        byte_budget=byte_budget,
        tolerance=TOLERANCE,
        work_limit=WORK_LIMIT,
        node_limit=NODE_LIMIT,
        smallest=(1e-300 if mark == "bets" else 0.0) if smallest is None else smallest,
        progress=progress,
        progress_interval=PROGRESS_INTERVAL,
    )
    return books, states, probabilities, arguments


def _refuse_early(system: System, books: _Lattice, mark: str | None, byte_budget: int) -> None:
    """StateBudgetExceeded before any table when the nodes the system's own
    count says a session bets at (`System.least_nodes`) pass the budget: the
    engine keeps at least ELIMINATED_NODE_BYTES a node it eliminates (the
    lattice's walks but the bets mark's) and NODE_BYTES a node it walks,
    and a table of a system whose balance follows its state holds a state
    for each."""
    node_bytes = _engine.NODE_BYTES if mark == "bets" else _engine.ELIMINATED_NODE_BYTES
    table_limit = max(1, byte_budget // TABLE_BYTES_PER_STATE) if system.balance_follows_state else math.inf
    nodes = system.least_nodes(*books.in_base_stakes(system), min(byte_budget // node_bytes, table_limit) + 1)
    if nodes * node_bytes > byte_budget:
        raise StateBudgetExceeded(
            f"the exact walk needs more than {nodes:,} states, more than its memory budget", nodes, nodes * node_bytes
        )
    if nodes > table_limit:
        raise StateBudgetExceeded(
            f"the exact walk needs more than {nodes:,} states of {system.name} alone, more than its memory budget",
            nodes,
            nodes * TABLE_BYTES_PER_STATE,
        )


def _table(system: System, books: _Lattice | _Module, byte_budget: int):
    limit = max(1, byte_budget // TABLE_BYTES_PER_STATE)
    try:
        return table(
            system,
            books.room(system),
            state_limit=limit,
            stake_limit=books.stake_limit(),
            start_room=books.start_room(),
        )
    except TableTooLarge as error:
        met = error.args[1]
        raise StateBudgetExceeded(
            f"the exact walk needs more than {met:,} states of {system.name} alone, more than its memory budget",
            met,
            met * TABLE_BYTES_PER_STATE,
        ) from None


class _Lattice:
    """The amounts as typed, on the lattice of one unit u: 1 / the lcm of
    the denominators of the first stake, the goal and the loss limit, or a
    cent under la partage. The engine takes the floor, the target, the first
    stake and the table limit in units, relative to the initial balance."""

    RANGE = 2**53

    def __init__(self, amounts, rules: Rules) -> None:
        base_unit, initial, goal, max_loss = amounts
        if rules.live:
            initial, goal, max_loss = live_setup(initial, goal, max_loss)
        self.base = decimal_value(round(base_unit, 2))
        if self.base <= 0:
            raise NotComputable("a base unit that rounds to 0 places no bet")
        self.initial, goal, max_loss = (decimal_value(a) for a in (initial, goal, max_loss))
        denominators = (self.base.denominator, goal.denominator, max_loss.denominator)
        self.unit = Fraction(1, 100) if rules.la_partage else Fraction(1, math.lcm(*denominators))
        self.floor_units = self._units(-max_loss)
        self.target_units = self._units(goal)
        self.base_units = self._units(self.base)
        limit = rules.table_limit
        # A limit above every amount the walk books is no limit at all.
        self.limit_units = None if limit is None else min(math.floor(decimal_value(limit) / self.unit), self.RANGE)
        self.la_partage = rules.la_partage

    def _units(self, amount: Fraction) -> int:
        units = amount / self.unit
        if units.denominator != 1:
            raise NotComputable(f"{amount} is not a whole number of cents: la partage books whole cents")
        if abs(units) > self.RANGE:
            raise NotComputable("an amount of the session leaves the 2**53 units the walk books exactly")
        return int(units)

    def room(self, system: System) -> Fraction:
        """The most any balance can afford, in first stakes (the balances
        alone: a table limit cuts the stake, not how far a state lies below
        the balances before it)."""
        room = Fraction(self.target_units - self.floor_units, self.base_units) if system.stops_at_goal else None
        return Fraction(2**62) if room is None else room + 1

    def stake_limit(self) -> Fraction | None:
        """The table's largest stake, in first stakes."""
        return None if self.limit_units is None else Fraction(self.limit_units, self.base_units)

    def start_room(self) -> Fraction:
        """The room from the initial balance down to the floor, in first stakes."""
        return Fraction(-self.floor_units, self.base_units)

    def in_base_stakes(self, system: System) -> tuple[int, int | None, int | None]:
        """The whole first stakes from the initial balance down to the floor,
        those up to the goal (rounded up; None for a system that plays past
        it) and the table's largest stake in whole first stakes (None: no
        limit), as `System.least_nodes` takes them."""
        goal = -(-self.target_units // self.base_units) if system.stops_at_goal else None
        limit = None if self.limit_units is None else self.limit_units // self.base_units
        return -self.floor_units // self.base_units, goal, limit

    def arguments(self, exact: bool) -> dict:
        return dict(
            floor=self.floor_units,
            target=self.target_units,
            base=self.base_units,
            limit=self.limit_units,
            unit=self.unit if exact else float(self.unit),
            initial=float(self.initial),
            cents_per_unit=1 if self.la_partage else None,
        )

    def profit(self, units: int | None, balance: float) -> Fraction:
        return units * self.unit

    def money_mark(self, mark_name: str | None, value: float) -> int | Fraction | None:
        if mark_name is None:
            return None
        if mark_name == "bets":
            return int(value)
        units = int(value)
        return units * self.unit if mark_name == "peak" else self.initial + units * self.unit

    def money(self, value: float) -> Fraction:
        return int(value) * self.unit

    @property
    def floor(self) -> Fraction:
        return self.initial + self.floor_units * self.unit


class _Module:
    """The module's own arithmetic: the amounts as given, rounded by the
    engine as the module's setup rounds them under live rules."""

    def __init__(self, amounts, rules: Rules) -> None:
        self.amounts = amounts
        self.rules = rules
        base_unit, initial, goal, max_loss = amounts
        if rules.live:
            initial, goal, max_loss = live_setup(initial, goal, max_loss)
        self.initial = Fraction(initial)
        self.target = Fraction(initial + goal)
        self.floor = Fraction(initial - max_loss)
        self.base = Fraction(round(base_unit, 2))

    def room(self, system: System) -> Fraction:
        """The most any balance can afford, in first stakes (none below the
        module's own: its doubled stakes round to cents)."""
        if self.base <= 0:
            return Fraction(2**62)
        room = (self.target - self.floor) / self.base if system.stops_at_goal else None
        return Fraction(2**62) if room is None else 2 * room + 2

    def start_room(self) -> None:
        """Not known in first stakes: the module's roundings move its balances."""
        return None

    def stake_limit(self) -> Fraction | None:
        """The table's largest stake, in first stakes, with the room the
        module's roundings of its doubled stakes may take."""
        limit = self.rules.table_limit
        if limit is None or self.base <= 0:
            return None
        return 2 * Fraction(limit) / self.base + 2

    def arguments(self, exact: bool) -> dict:
        base_unit, initial, goal, max_loss = self.amounts
        return dict(
            base_unit=base_unit,
            initial_balance=initial,
            goal=goal,
            max_loss=max_loss,
            max_stake=self.rules.table_limit,
            live=self.rules.live,
        )

    def profit(self, units: int | None, balance: float) -> Fraction:
        return Fraction(balance) - self.initial

    def money_mark(self, mark_name: str | None, value: float) -> int | Fraction | None:
        if mark_name is None:
            return None
        return int(value) if mark_name == "bets" else Fraction(value)

    def money(self, value: float) -> Fraction:
        return Fraction(value)


def _common(system, rules, mark, books, result) -> dict:
    return dict(
        system=system.name,
        books=system.books,
        rules=rules,
        mark=mark,
        table=_Table(books, result["units"], result["balances"], result["marks"], result["masses"]),
        floor=books.floor,
        states=result["states"],
        sweeps=result["sweeps"],
        steps=result["steps"],
    )


def _system_walk(system, rules, mark, books, result) -> SystemWalk:
    open_marks = None
    if mark is not None and result["dropped"] + result["unresolved"] > 0:
        open_marks = (
            books.money_mark(mark, result["open_mark_low"]),
            books.money_mark(mark, result["open_mark_high"]),
        )
    return SystemWalk(
        **{name: result[name] for name in FIGURES},
        bounds=dict(result["bounds"]),
        errors=_errors(result),
        rounding_bound=result["rounding_bound"],
        dropped=result["dropped"],
        dropped_room=result["dropped_room"],
        unresolved=result["unresolved"],
        edge=result["edge"],
        largest_stake=books.money(result["largest_stake"]),
        open_marks=open_marks,
        open_bets=(result["open_bets_first"], result["open_bets_second"]),
        complete=result["complete"],
        estimated_states=result["estimated_states"],
        **_common(system, rules, mark, books, result),
    )


def _errors(result) -> dict[str, float]:
    """Each figure's absolute error; the engine gives the standard
    deviation's on the variance: |sd - s| <= min(sqrt(e), e / s)."""
    errors = dict(result["errors"])
    variance_error, sd = errors["sd_profit"], result["sd_profit"]
    if sd:
        errors["sd_profit"] = min(math.sqrt(variance_error), variance_error / sd)
    else:
        errors["sd_profit"] = math.sqrt(variance_error)
    return errors


def _exact_walk(system, rules, mark, books, result) -> SystemWalk:
    fractions = {
        name: Fraction(result[name])
        for name in ("p_goal", "p_profit", "expected_profit", "variance_profit", "expected_bets", "expected_wagered")
    }
    figures = {name: float(fractions[name]) for name in FIGURES if name != "sd_profit"}
    return SystemWalk(
        **figures,
        sd_profit=math.sqrt(fractions["variance_profit"]),
        bounds={},
        errors=dict.fromkeys(FIGURES, 0.0),
        rounding_bound=0.0,
        dropped=0.0,
        dropped_room=0.0,
        unresolved=0.0,
        edge=0.0,
        largest_stake=Fraction(0),
        open_marks=None,
        open_bets=(0.0, 0.0),
        complete=True,
        estimated_states=result["states"],
        exact=fractions,
        **_common(system, rules, mark, books, result),
    )
