"""One line of a comparison: a betting system's figures on one session, or
why it has none."""

from __future__ import annotations

import dataclasses
from fractions import Fraction

__all__ = ["Strategy"]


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
