"""Exact figures of Ascendra sessions and of the other betting systems.

`distribution` (the simulator's rules), `live_odds` (live-table rules),
`sweep_cells` (base units x stop counts) and `compare_systems` (every
system side by side) return dataclasses of plain floats; each carries its
error bound. The state walks themselves are the compiled module
`_ascendra_engine`: Ascendra's own (`session`) and the one walk over
(balance, system state) for any system (`walk`), whose exact mode gives
small cases as Fractions (`exact_fractions`).
"""

import importlib

from ascendra_tools.exact.session import *  # noqa: F401,F403
from ascendra_tools.exact.session import __all__ as _session_names
from ascendra_tools.exact.strategy import Strategy

# Imported when first asked for: their classes cost a command that needs
# none of them a millisecond each at start-up.
_LATER = {
    **dict.fromkeys(["LiveOdds", "live_odds"], "live"),
    **dict.fromkeys(
        ["OBJECTIVES", "BaseUnitRanking", "OverBudget", "SweepCell", "Walking", "best_cells", "rank_base_units"]
        + ["sweep_cells", "within_budget"],
        "base_units",
    ),
    "compare_systems": "comparison",
}

__all__ = ["Strategy", *_session_names, *_LATER]


def __getattr__(name: str):
    if name not in _LATER:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    value = getattr(importlib.import_module(f"{__name__}.{_LATER[name]}"), name)
    globals()[name] = value
    return value
