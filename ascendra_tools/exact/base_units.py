"""Choosing a base unit on exact figures: the base-unit x stop-count sweep,
its best cell per objective, and the ranking of candidate base units. Kept
apart from one session's figures, so that a command that needs only those
does not pay for these classes at start-up."""

from __future__ import annotations

import dataclasses
from collections.abc import Callable, Iterable
from numbers import Real

from ascendra_tools.exact.rules import goal_reason, table_reason
from ascendra_tools.exact.session import (
    DEFAULT_BYTE_BUDGET,
    SINGLE_ZERO,
    Distribution,
    NotComputable,
    StateBudgetExceeded,
    Wheel,
    _bounds,
    _percent,
    _walk,
    bound_text,
    distribution,
)

__all__ = ["OBJECTIVES", "BaseUnitRanking", "SweepCell", "best_cells", "rank_base_units", "sweep_cells"]

_SWEEP_FIGURES = {"p_success": "p_success", "p_profit": "p_profit", "expected_profit": "expected_profit"}


@dataclasses.dataclass(frozen=True)
class SweepCell:
    """One base unit and stop count of a sweep: its figures, exact or estimated, or why it has none."""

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


Estimate = Callable[[Real, int], tuple[float, float, float]]  # (base unit, stop) -> percentage, p_profit, profit
# (base unit, stop) -> why the cell cannot play at the table, why it cannot reach the goal (None: it can)
Reasons = Callable[[Real, int], tuple[str | None, str | None]]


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
    reasons: Reasons | None = None,
) -> list[SweepCell]:
    """Every base unit x stop count: exact figures where the walk can give
    them, else `estimate`'s (if given), each marked playable or not.
    Simulator rules unless `live` (then the table limit ends sessions too).
    `progress` is called with (cells done, cells) after each cell;
    `reasons` words why a cell cannot play or reach the goal (by default
    `table_reason` and `goal_reason`, in plain numbers)."""
    base_units, stops = list(base_units), list(stops)
    if reasons is None:

        def reasons(b, k):
            return table_reason(b, k, max_stake, max_loss), goal_reason(b, goal, k)

    cells = []
    for b in base_units:
        for k in stops:
            table, short = reasons(b, k)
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
    by_percentage: Real | None  # None also when every candidate's chance is 0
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

    def pick(key, *, chance=True):
        best = None
        for b, d in figures.items():
            if key(d) is None:  # only a bound: below what the others give
                continue
            if best is None or key(d) > key(figures[best]):
                best = b
        if chance and best is not None and key(figures[best]) == 0:
            return None  # no best among candidates that all have no chance
        return best

    return BaseUnitRanking(
        figures=figures,
        refused=refused,
        by_percentage=pick(lambda d: d.percentage),
        by_p_profit=pick(lambda d: d.p_profit),
        by_expected_loss=pick(lambda d: d.expected_profit, chance=False),
    )
