"""Exact figures of Ascendra sessions and of the baseline strategies.

`distribution` (the simulator's rules), `live_odds` (live-table rules),
`sweep_cells` (base units x stop counts) and `baselines` return dataclasses of
plain floats; each carries its error bound, and small cases can carry exact
rationals beside the floats. The state walk itself is the compiled module
`_ascendra_engine`; `rational` holds the same walk on Fractions.
"""

from ascendra_tools.exact.baselines import Strategy, baselines
from ascendra_tools.exact.session import *  # noqa: F401,F403
from ascendra_tools.exact.session import __all__ as _session_names

__all__ = ["Strategy", "baselines", *_session_names]
