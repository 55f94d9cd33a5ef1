"""Exact figures of one Ascendra session under live-table rules: stakes
rounded and booked as live play books them, the table limit, the close's
outcome words. Kept apart from the simulator's figures, so that a command
that needs only those does not pay for these classes at start-up."""

from __future__ import annotations

import dataclasses
from numbers import Real

from ascendra_tools.exact.session import (
    DEFAULT_BYTE_BUDGET,
    SINGLE_ZERO,
    Progress,
    Wheel,
    engine_walk,
    in_percent,
    named_bounds,
    total_error_bound,
)

__all__ = ["LiveOdds", "live_odds"]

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
    r = engine_walk(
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
    simulator = engine_walk(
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
    bounds = named_bounds(r, _LIVE_FIGURES)
    if "p_success" in simulator["bounds"]:
        bounds["simulator_percentage"] = 100 * simulator["bounds"]["p_success"]
    return LiveOdds(
        outcomes={"Won": r["p_won"], "Lost": r["p_lost"], "Tied": r["p_tied"], "Table Limit": r["p_table_limit"]},
        percentage=in_percent(r["p_success"]),
        p_profit=r["p_profit"],
        expected_profit=r["expected_profit"],
        sd_profit=r["sd_profit"],
        expected_wagered=r["expected_wagered"],
        expected_bets=r["expected_bets"],
        simulator_percentage=in_percent(simulator["p_success"]),
        error_bound=total_error_bound(r),
        unresolved=r["unresolved"],
        states=r["states"],
        sweeps=r["sweeps"],
        bounds=bounds,
    )
