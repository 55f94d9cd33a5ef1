"""Exact figures of one Ascendra session under the simulator's rules and under
live-table rules, and the base-unit x stop-count sweep over them."""

from __future__ import annotations

import dataclasses
import decimal
from collections.abc import Callable, Iterable
from fractions import Fraction
from numbers import Real

import _ascendra_engine as _engine

from ascendra_tools.exact.rules import OUTCOME_WORDS, goal_reason, playability, table_reason

__all__ = [
    "DEFAULT_BYTE_BUDGET",
    "OBJECTIVES",
    "OUTCOME_WORDS",
    "BaseUnitRanking",
    "Distribution",
    "LiveOdds",
    "NotComputable",
    "StateBudgetExceeded",
    "SweepCell",
    "Wheel",
    "best_cells",
    "bound_text",
    "distribution",
    "live_odds",
    "playability",
    "rank_base_units",
    "sweep_cells",
]

# The walk's memory, well under a gigabyte; its figures come to a few hundred
# bytes per run start, so this holds bankrolls of millions of base units.
DEFAULT_BYTE_BUDGET = 512 << 20
# The relative accuracy a figure needs to be given as a value; a figure that
# cannot be given to it comes back as None with an upper bound in `bounds`.
DEFAULT_TOLERANCE = 1e-9
# Bets played out over all sweeps before a cycling chain is given up (seconds of work).
DEFAULT_WORK_LIMIT = 300_000_000
PROGRESS_INTERVAL = 0.25  # seconds between progress calls

# The engine's refusals: StateBudgetExceeded.args = (message, states needed,
# bytes needed); NotComputable.args = (message,). Both are ValueErrors.
StateBudgetExceeded = _engine.StateBudgetExceeded
NotComputable = _engine.NotComputable

Progress = Callable[[int, int], object]  # (run starts done, run starts expected)


@dataclasses.dataclass(frozen=True)
class Wheel:
    """The wheel and the table's zero rule for an even-money bet."""

    zeros: int = 1  # 1: single zero (37 pockets), 2: double zero (38)
    la_partage: bool = False  # a 0 returns half of an even-money stake (00 does not)

    def __post_init__(self):
        if self.zeros not in (1, 2):
            raise ValueError(f"a wheel has 1 or 2 zeros, not {self.zeros}")

    @property
    def p_win(self) -> Fraction:
        return Fraction(18, 36 + self.zeros)

    @property
    def p_zero_back(self) -> Fraction:
        return Fraction(1, 36 + self.zeros) if self.la_partage else Fraction(0)

    @property
    def house_edge(self) -> Fraction:
        """Expected loss per unit staked on one even-money bet."""
        return 1 - 2 * self.p_win - self.p_zero_back / 2


SINGLE_ZERO = Wheel()


@dataclasses.dataclass(frozen=True)
class Distribution:
    """One session under the simulator's rules (bets on 1-18, no table limit)."""

    # Every figure is within DEFAULT_TOLERANCE (relative) of the exact value, or
    # None with an upper bound in `bounds` under the same name (a probability
    # below what a double carries, a tail the walk left out).
    percentage: float | None  # 100 x P(final balance >= initial balance + goal): what the module estimates
    p_success: float | None
    p_profit: float | None  # P(final balance > initial balance)
    p_stop_reached: float | None  # P(the session ended with the stop-wins count reached)
    p_loss_floor: float | None  # P(it ended with fewer wins: the next stake not affordable)
    expected_profit: float | None  # its bound is on its magnitude
    sd_profit: float | None
    expected_bets: float | None
    expected_wagered: float | None
    house_edge: float | None  # expected_profit / expected_wagered; None when no bet is ever placed
    quantiles: dict[int, float]  # 5, 50, 95 -> final balance
    balances: tuple[float, ...]  # every final balance, increasing (those below 1e-20 left out: tail_mass)
    probabilities: tuple[float, ...]  # the probability of each
    error_bound: float  # absolute, on each probability: rounding, what was still moving, what was dropped
    states: int  # (balance, wins) states that carry probability
    sweeps: int = 1  # more than 1 when float rounding let a run's start come back up
    exact: dict[str, str] | None = None  # the same figures as exact rationals, for small cases
    bounds: dict[str, float] = dataclasses.field(default_factory=dict)  # figure -> upper bound, for the None ones
    tail_mass: float = 0.0  # the probability of the final balances left out of `balances`
    estimated_states: int = 0  # the count the memory budget was checked against


@dataclasses.dataclass(frozen=True)
class LiveOdds:
    """One session under live-table rules, with the close's outcome words."""

    # As in Distribution: a figure is a value within DEFAULT_TOLERANCE or None
    # with its bound in `bounds` (outcome words under their own names).
    outcomes: dict[str, float | None]  # "Won", "Lost", "Tied", "Table Limit" -> probability
    percentage: float | None  # 100 x P(final balance >= initial balance + goal), amounts rounded as live play does
    p_profit: float | None
    expected_profit: float | None
    sd_profit: float | None
    expected_wagered: float | None
    expected_bets: float | None
    simulator_percentage: float | None  # the simulator's percentage for the same amounts, to compare
    error_bound: float  # absolute, on each probability: rounding, what was still moving, what was dropped
    unresolved: float  # the part of error_bound left by stopping the sweeps
    states: int
    sweeps: int  # more than 1 when a la partage zero (or rounding) can raise a run's start
    bounds: dict[str, float] = dataclasses.field(default_factory=dict)  # simulator_percentage's too


@dataclasses.dataclass(frozen=True)
class SweepCell:
    base_unit: Real
    stop: int
    percentage: float | None  # None when the cell was neither computed nor estimated
    p_profit: float | None
    expected_profit: float | None
    playable: bool  # False: no bet is placed, or the table limit stops a full run
    reason: str | None  # why the cell cannot play or cannot reach the goal, or why it has no exact figures
    exact: bool  # False: the figures are estimates (or missing)
    reaches_goal: bool = True  # False: it plays, but even a full run of wins falls short of the goal
    # The upper bound of each exact figure given as None, by the fields' names
    # (percentage in percent, expected_profit on its size).
    bounds: dict[str, float] = dataclasses.field(default_factory=dict)


def _walk(
    base_unit, initial_balance, goal, max_loss, stop, *, live, wheel, max_stake, byte_budget, progress, finals=True
):
    return _engine.walk(
        base_unit,
        initial_balance,
        goal,
        max_loss,
        int(stop),
        live,
        float(wheel.p_win),
        float(wheel.p_zero_back),
        max_stake,
        byte_budget,
        DEFAULT_TOLERANCE,
        DEFAULT_WORK_LIMIT,
        progress,
        PROGRESS_INTERVAL,
        finals,
    )


def _percent(value):
    return None if value is None else 100 * value


def _error_bound(r):
    return r["rounding_bound"] + r["unresolved"] + r["dropped"]


# The engine's names for the figures, by the dataclasses' names.
_DISTRIBUTION_FIGURES = {
    "p_success": "p_success",
    "p_profit": "p_profit",
    "p_stop_reached": "p_stop",
    "p_loss_floor": "p_floor",
    "expected_profit": "expected_profit",
    "sd_profit": "sd_profit",
    "expected_bets": "expected_bets",
    "expected_wagered": "expected_wagered",
}
_SWEEP_FIGURES = {"p_success": "p_success", "p_profit": "p_profit", "expected_profit": "expected_profit"}
_LIVE_FIGURES = {
    "Won": "p_won",
    "Lost": "p_lost",
    "Tied": "p_tied",
    "Table Limit": "p_table_limit",
    "p_success": "p_success",
    "p_profit": "p_profit",
    "expected_profit": "expected_profit",
    "sd_profit": "sd_profit",
    "expected_bets": "expected_bets",
    "expected_wagered": "expected_wagered",
}


def _bounds(r, names):
    """The engine's bounds under the dataclass' names, the percentage's in percent."""
    bounds = {ours: r["bounds"][theirs] for ours, theirs in names.items() if theirs in r["bounds"]}
    if "p_success" in bounds:
        bounds["percentage"] = 100 * bounds["p_success"]
    return bounds


def bound_text(bound: float, digits: int = 3) -> str:
    """An upper bound in `digits` significant digits, never shown below it:
    rounded up, unless the nearest text is off only in the double's last bits."""
    text = f"{bound:.{digits}g}"
    if not bound > 0 or float(text) >= bound * (1 - 1e-12):
        return text
    up = decimal.Context(prec=digits, rounding=decimal.ROUND_CEILING).plus(decimal.Decimal(bound))
    return f"{float(up):.{digits}g}"


def _house_edge(profit, wagered):
    if profit is None or wagered is None or wagered <= 0:
        return None
    return profit / wagered


def _quantile(balances, probabilities, q):
    """The smallest final balance whose cumulative probability reaches q."""
    total = 0.0
    for balance, p in zip(balances, probabilities):
        total += p
        if total >= q - 1e-12:
            return balance
    return balances[-1]


def distribution(
    base_unit: Real,
    initial_balance: Real,
    goal: Real,
    max_loss: Real,
    stop: int,
    *,
    wheel: Wheel = SINGLE_ZERO,
    byte_budget: int = DEFAULT_BYTE_BUDGET,
    progress: Progress | None = None,
    exact: bool = False,
) -> Distribution:
    """The whole outcome distribution of one simulated session. `exact` adds
    the figures as Fraction strings (small cases only: ValueError beyond)."""
    if wheel.la_partage:
        raise ValueError("the simulator has no la partage rule")
    r = _walk(
        base_unit,
        initial_balance,
        goal,
        max_loss,
        stop,
        live=False,
        wheel=wheel,
        max_stake=None,
        byte_budget=byte_budget,
        progress=progress,
    )
    balances, masses = tuple(r["balances"]), tuple(r["masses"])
    wagered = r["expected_wagered"]
    fractions = None
    if exact:
        from ascendra_tools.exact import rational  # the Fraction walk: small cases only, not at every start

        f = rational.exact_figures(base_unit, initial_balance, goal, max_loss, stop, p_win=wheel.p_win)
        fractions = {
            "percentage": str(f.p_success * 100),
            "p_profit": str(f.p_profit),
            "p_stop_reached": str(f.p_stop),
            "p_loss_floor": str(f.p_floor),
            "expected_profit": str(f.expected_profit),
            "variance_profit": str(f.variance_profit),
            "expected_bets": str(f.expected_bets),
            "expected_wagered": str(f.expected_wagered),
        }
    return Distribution(
        percentage=_percent(r["p_success"]),
        p_success=r["p_success"],
        p_profit=r["p_profit"],
        p_stop_reached=r["p_stop"],
        p_loss_floor=r["p_floor"],
        expected_profit=r["expected_profit"],
        sd_profit=r["sd_profit"],
        expected_bets=r["expected_bets"],
        expected_wagered=wagered,
        house_edge=_house_edge(r["expected_profit"], wagered),
        quantiles={q: _quantile(balances, masses, q / 100) for q in (5, 50, 95)},
        balances=balances,
        probabilities=masses,
        error_bound=_error_bound(r),
        states=r["states"],
        sweeps=r["sweeps"],
        exact=fractions,
        bounds=_bounds(r, _DISTRIBUTION_FIGURES),
        tail_mass=r["tail_mass"],
        estimated_states=r["estimated_states"],
    )


def live_odds(
    base_unit: Real,
    initial_balance: Real,
    goal: Real,
    max_loss: Real,
    stop: int,
    *,
    max_stake: Real | None = None,
    wheel: Wheel = SINGLE_ZERO,
    byte_budget: int = DEFAULT_BYTE_BUDGET,
    progress: Progress | None = None,
) -> LiveOdds:
    """One live session: stakes rounded and booked as live play books them,
    ended by the table limit `max_stake` too (None: no limit), on `wheel`."""
    r = _walk(
        base_unit,
        initial_balance,
        goal,
        max_loss,
        stop,
        live=True,
        wheel=wheel,
        max_stake=max_stake,
        byte_budget=byte_budget,
        progress=progress,
    )
    # The simulator always plays a single-zero wheel.
    simulator = _walk(
        base_unit,
        initial_balance,
        goal,
        max_loss,
        stop,
        live=False,
        wheel=SINGLE_ZERO,
        max_stake=None,
        byte_budget=byte_budget,
        progress=progress,
        finals=False,
    )
    bounds = _bounds(r, _LIVE_FIGURES)
    if "p_success" in simulator["bounds"]:
        bounds["simulator_percentage"] = 100 * simulator["bounds"]["p_success"]
    return LiveOdds(
        outcomes={"Won": r["p_won"], "Lost": r["p_lost"], "Tied": r["p_tied"], "Table Limit": r["p_table_limit"]},
        percentage=_percent(r["p_success"]),
        p_profit=r["p_profit"],
        expected_profit=r["expected_profit"],
        sd_profit=r["sd_profit"],
        expected_wagered=r["expected_wagered"],
        expected_bets=r["expected_bets"],
        simulator_percentage=_percent(simulator["p_success"]),
        error_bound=_error_bound(r),
        unresolved=r["unresolved"],
        states=r["states"],
        sweeps=r["sweeps"],
        bounds=bounds,
    )


Estimate = Callable[[Real, int], tuple[float, float, float]]  # (base unit, stop) -> percentage, p_profit, profit


def sweep_cells(
    base_units: Iterable[Real],
    stops: Iterable[int],
    initial_balance: Real,
    goal: Real,
    max_loss: Real,
    *,
    max_stake: Real | None = None,
    live: bool = False,
    wheel: Wheel = SINGLE_ZERO,
    byte_budget: int = DEFAULT_BYTE_BUDGET,
    estimate: Estimate | None = None,
    progress: Callable[[int, int], object] | None = None,
) -> list[SweepCell]:
    """Every base unit x stop count: exact figures where the walk can give
    them, else `estimate`'s (if given), each marked playable or not.
    Simulator rules unless `live` (then the table limit ends sessions too).
    `progress` is called with (cells done, cells) after each cell."""
    base_units, stops = list(base_units), list(stops)
    cells = []
    for b in base_units:
        for k in stops:
            table, short = table_reason(b, k, max_stake, max_loss), goal_reason(b, goal, k)
            reason = "; ".join(filter(None, (table, short))) or None
            try:
                r = _walk(
                    b,
                    initial_balance,
                    goal,
                    max_loss,
                    k,
                    live=live,
                    wheel=wheel if live else Wheel(wheel.zeros),
                    max_stake=max_stake if live else None,
                    byte_budget=byte_budget,
                    progress=None,
                    finals=False,
                )
                unsettled = ", ".join(
                    f"{name} below {bound_text(r['bounds'][name])}"
                    for name in ("p_success", "p_profit", "expected_profit")
                    if name in r["bounds"]
                )
                note = reason if not unsettled else f"{reason}; {unsettled}" if reason else unsettled
                cells.append(
                    SweepCell(
                        b,
                        k,
                        _percent(r["p_success"]),
                        r["p_profit"],
                        r["expected_profit"],
                        table is None,
                        note,
                        True,
                        short is None,
                        {name: bound for name, bound in _bounds(r, _SWEEP_FIGURES).items() if name != "p_success"},
                    )
                )
            except (StateBudgetExceeded, NotComputable) as error:
                figures = estimate(b, k) if estimate is not None else (None, None, None)
                note = error.args[0] if reason is None else f"{reason}; {error.args[0]}"
                cells.append(SweepCell(b, k, *figures, table is None, note, False, short is None))
            if progress is not None:
                progress(len(cells), len(base_units) * len(stops))
    return cells


OBJECTIVES = ("percentage", "p_profit", "expected_profit")  # each ranked highest first


def best_cells(cells: Iterable[SweepCell]) -> dict[str, SweepCell | None]:
    """The best playable cell per objective (the first of equals, in the
    order given; for P(goal) only cells that can reach it), or None when no
    such cell has figures."""
    best: dict[str, SweepCell | None] = dict.fromkeys(OBJECTIVES)
    for cell in cells:
        if not cell.playable:
            continue
        for objective in OBJECTIVES:
            figure = getattr(cell, objective)
            if figure is None or (objective == "percentage" and not cell.reaches_goal):
                continue
            current = best[objective]
            if current is None or figure > getattr(current, objective):
                best[objective] = cell
    return best


@dataclasses.dataclass(frozen=True)
class BaseUnitRanking:
    """The same candidates ranked by each objective: the success percentage
    (the module's rule), P(profit) and the expected loss."""

    figures: dict[Real, Distribution]  # the candidates that were computed
    refused: dict[Real, str]  # the others, with the reason
    by_percentage: Real | None
    by_p_profit: Real | None
    by_expected_loss: Real | None  # the smallest expected loss

    @property
    def picks_differ(self) -> bool:
        return len({self.by_percentage, self.by_p_profit, self.by_expected_loss}) > 1


def rank_base_units(
    candidates: Iterable[Real],
    initial_balance: Real,
    goal: Real,
    max_loss: Real,
    stop: int,
    *,
    byte_budget: int = DEFAULT_BYTE_BUDGET,
) -> BaseUnitRanking:
    """Exact figures for each candidate base unit and the pick of each
    objective (the first candidate among equals, in the order given)."""
    figures, refused = {}, {}
    for b in candidates:
        try:
            figures[b] = distribution(b, initial_balance, goal, max_loss, stop, byte_budget=byte_budget)
        except (StateBudgetExceeded, NotComputable) as error:
            refused[b] = error.args[0]

    def pick(key):
        best = None
        for b, d in figures.items():
            if key(d) is None:  # only a bound: below what the others give
                continue
            if best is None or key(d) > key(figures[best]):
                best = b
        return best

    return BaseUnitRanking(
        figures=figures,
        refused=refused,
        by_percentage=pick(lambda d: d.percentage),
        by_p_profit=pick(lambda d: d.p_profit),
        by_expected_loss=pick(lambda d: d.expected_profit),
    )
