"""Choosing a base unit on exact figures: the base-unit x stop-count sweep,
its best cell per objective, and the ranking of candidate base units. Kept
apart from one session's figures, so that a command that needs only those
does not pay for these classes at start-up."""

from __future__ import annotations

import dataclasses
from collections.abc import Callable, Iterable
from numbers import Real
from typing import NamedTuple

from ascendra_tools.exact.rules import goal_reason, table_reason
from ascendra_tools.exact.session import (
    DEFAULT_BYTE_BUDGET,
    SINGLE_ZERO,
    Distribution,
    NotComputable,
    StateBudgetExceeded,
    StateLimitExceeded,
    Wheel,
    bound_text,
    distribution,
    engine_walk,
    in_percent,
    named_bounds,
)

__all__ = [
    "OBJECTIVES",
    "BaseUnitRanking",
    "OverBudget",
    "SweepCell",
    "Walking",
    "best_cells",
    "rank_base_units",
    "sweep_cells",
    "within_budget",
]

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
    # A cell the sweep's state budget left unwalked: the states its walk would meet, estimated.
    over_budget_states: int | None = None


Estimate = Callable[[Real, int], tuple[float, float, float]]  # (base unit, stop) -> percentage, p_profit, profit
# (base unit, stop) -> why the cell cannot play at the table, why it cannot reach the goal (None: it can)
Reasons = Callable[[Real, int], tuple[str | None, str | None]]


class Walking(NamedTuple):
    """Where a sweep is: cells finished of all, and the cell at work with its
    walk's run starts done of those expected (0 of 0 when it is not walking),
    or its estimate."""

    done: int
    cells: int
    base_unit: Real
    stop: int
    walked: int = 0
    expected: int = 0
    estimating: bool = False  # past the walk's memory budget: the estimate hook at work


@dataclasses.dataclass(frozen=True)
class OverBudget:
    """A cell left unwalked: its states as the walk estimated them when it
    stopped (from its first levels, for floats off the cents: often short
    of the whole count), more than was left of the sweep's state budget
    when its turn came."""

    states: int
    left: int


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
    state_budget: int | None = None,
    estimate: Estimate | None = None,
    progress: Callable[[Walking], object] | None = None,
    reasons: Reasons | None = None,
) -> list[SweepCell]:
    """Every base unit x stop count: exact figures where the walk can give
    them, else `estimate`'s (if given), each marked playable or not.
    Simulator rules unless `live` (then the table limit ends sessions too).
    With `state_budget` the walks together meet at most about that many
    states (`within_budget`): a cell left out has no figures, its reason
    says why. `progress` is called with a `Walking` now and then;
    `reasons` words why a cell cannot play or reach the goal (by default
    `table_reason` and `goal_reason`, in plain numbers)."""
    grid = [(b, k) for b in base_units for k in stops]
    if reasons is None:

        def reasons(b, k):
            return table_reason(b, k, max_stake, max_loss), goal_reason(b, goal, k)

    rules = {"live": live, "wheel": wheel if live else Wheel(wheel.zeros), "max_stake": max_stake if live else None}
    finished = 0

    def walk(cell, state_limit):
        report = None
        if progress is not None:

            def report(walked, expected):
                progress(Walking(finished, len(grid), *cell, walked, expected))

            report(0, 0)
        b, k = cell
        try:
            return engine_walk(
                b,
                initial_balance,
                goal,
                max_loss,
                k,
                **rules,
                byte_budget=byte_budget,
                progress=report,
                finals=False,
                state_limit=state_limit,
            )
        except (StateBudgetExceeded, NotComputable, StateLimitExceeded) as error:
            return error

    outcomes = {}
    for cell, outcome in within_budget(grid, walk, state_budget):
        if isinstance(outcome, (StateBudgetExceeded, NotComputable)) and estimate is not None:
            if progress is not None:
                progress(Walking(finished, len(grid), *cell, estimating=True))
            outcome = (outcome, estimate(*cell))
        outcomes[cell] = outcome
        finished += 1
        if progress is not None:
            progress(Walking(finished, len(grid), *cell))
    return [_cell(*cell, outcomes[cell], *reasons(*cell), state_budget) for cell in grid]


def within_budget(grid, walk, state_budget):
    """Each cell with its walk's result or refusal, or `OverBudget`, in the
    order they are settled. `walk(cell, state_limit)` walks one cell, or
    refuses (StateLimitExceeded) as soon as its estimate passes a limit
    above 0. Without a budget every cell is walked in turn. With one, the
    cells are walked smallest first while the budget lasts, a cell's share
    being what the smaller ones left: first every cell within an even share
    of it, which gives the estimates of the others, then those others by
    their estimates, each within what is left. Every walk, a refused one
    too, spends the states it met; a closed form meets none."""
    if state_budget is None:
        for cell in grid:
            yield cell, walk(cell, 0)
        return
    left, estimates = state_budget, {}
    even_share = max(1, state_budget // max(1, len(grid)))
    for cell in grid:
        outcome = walk(cell, even_share)
        left -= _states_met(outcome)
        if isinstance(outcome, StateLimitExceeded):
            estimates[cell] = outcome.args[1]
        else:
            yield cell, outcome
    for cell in sorted(estimates, key=estimates.get):  # sorted() is stable: the grid's order among equals
        if estimates[cell] > left:
            yield cell, OverBudget(estimates[cell], max(0, left))
            continue
        outcome = walk(cell, max(1, left))
        left -= _states_met(outcome)
        if isinstance(outcome, StateLimitExceeded):  # its first estimate was short
            outcome = OverBudget(outcome.args[1], max(0, left + _states_met(outcome)))
        yield cell, outcome


def _states_met(outcome) -> int:
    if isinstance(outcome, StateLimitExceeded):
        return outcome.args[2]
    if isinstance(outcome, dict) and not outcome["closed_form"]:
        return outcome["states"]
    return 0


def _cell(b, k, outcome, table, short, state_budget) -> SweepCell:
    """A cell from its walk's result, refusal (with its estimate, if any) or `OverBudget`."""
    reason = "; ".join(filter(None, (table, short))) or None
    if isinstance(outcome, dict):
        unsettled = ", ".join(
            f"{name} below {bound_text(outcome['bounds'][name])}"
            for name in ("p_success", "p_profit", "expected_profit")
            if name in outcome["bounds"]
        )
        return SweepCell(
            b,
            k,
            in_percent(outcome["p_success"]),
            outcome["p_profit"],
            outcome["expected_profit"],
            table is None,
            "; ".join(filter(None, (reason, unsettled))) or None,
            True,
            short is None,
            {name: bound for name, bound in named_bounds(outcome, _SWEEP_FIGURES).items() if name != "p_success"},
        )
    figures = (None, None, None)
    if isinstance(outcome, tuple):
        outcome, figures = outcome
    over = isinstance(outcome, OverBudget)
    why = _over_budget_reason(outcome, state_budget) if over else outcome.args[0]
    note = "; ".join(filter(None, (reason, why)))
    return SweepCell(
        b, k, *figures, table is None, note, False, short is None, over_budget_states=outcome.states if over else None
    )


def _over_budget_reason(over: OverBudget, state_budget: int) -> str:
    return (
        f"not walked: its exact walk meets more states (about {over.states:,} by its first levels) than the "
        f"{over.left:,} left of the sweep's budget of {state_budget:,} states when its turn came"
    )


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
