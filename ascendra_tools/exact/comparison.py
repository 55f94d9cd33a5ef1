"""The comparison: every betting system of `systems` played on the same
amounts at the same table, one line each, exact or with the reason it is
not given.

- Ascendra's own line is the compiled engine's session (`session` under
  the simulator's rules, `live` at a live table): the module's arithmetic,
  with its closed forms and its walk over run starts, the fast path of the
  module's own progression.
- Every other line is the one walk over (balance, system state)
  (`walk.walk`): `ascendra-quit` on the module's books, the others on the
  amounts as typed.
- Three closed forms (`baselines`) stay as fast paths: flat betting's
  gambler's ruin is faster than the walk at every size and reaches any,
  so it comes first; loss doubling's run starts and bold play's orbit are
  slower than the walk where both compute, and are asked only for a session
  past the walk's budget (bold play's orbit is short where its lattice is
  long, and the run starts need no node per stake). None takes la partage,
  which the walk prices as the table pays it."""

from __future__ import annotations

import math
from collections.abc import Sequence
from numbers import Real

from ascendra_tools.exact import baselines, session, systems
from ascendra_tools.exact.rules import SIMULATOR, Rules, Wheel
from ascendra_tools.exact.strategy import Strategy
from ascendra_tools.exact.walk import DEFAULT_BYTE_BUDGET, FIGURES, NotComputable, StateBudgetExceeded, SystemWalk, walk

__all__ = ["FIGURES", "OBJECTIVES", "Strategy", "best", "compare_systems", "system_line"]

FAST_FIRST = ("flat",)  # a closed form faster than the walk at every size
PAST_THE_BUDGET = ("loss-doubling", "bold")  # closed forms that reach sessions past the walk's budget
# The figures a comparison names a best system by, each the higher the better.
OBJECTIVES = ("p_goal", "p_profit", "expected_profit")
TIE = 1e-9  # figures within this (relative) of the best are as good: each is exact to 1e-9 only

Amounts = tuple[Real, Real, Real, Real]  # base unit, initial balance, goal, loss limit


def compare_systems(
    names: Sequence[str],
    amounts: Amounts,
    rules: Rules = SIMULATOR,
    *,
    stop: int,
    line: Sequence[int] | None = None,
    byte_budget: int = DEFAULT_BYTE_BUDGET,
    progress=None,
) -> list[Strategy]:
    """The line of each system named (in the order given) on `amounts` at
    the table `rules`; `stop` is Ascendra's stop count, `line` Labouchere's
    line (its default when None). A line that cannot be computed carries its
    reason; the others are still given. `progress(name, done, expected)`,
    when given, is called as each walk goes."""
    found = []
    for name in names:
        report = None if progress is None else _progress_of(progress, name)
        found.append(system_line(name, amounts, rules, stop=stop, line=line, byte_budget=byte_budget, progress=report))
    return found


def _progress_of(progress, name: str):
    return lambda done, expected: progress(name, done, expected)


def system_line(
    name: str,
    amounts: Amounts,
    rules: Rules = SIMULATOR,
    *,
    stop: int,
    line: Sequence[int] | None = None,
    byte_budget: int = DEFAULT_BYTE_BUDGET,
    progress=None,
) -> Strategy:
    """One system's line, from its fastest exact way: the engine for
    Ascendra, flat betting's closed form, else the walk, and past the walk's
    budget loss doubling's and bold play's closed forms."""
    if name == "ascendra":
        return _ascendra(amounts, stop, rules, byte_budget, progress)
    if name in FAST_FIRST and not rules.la_partage:
        try:
            return _closed_form(name, amounts, rules)
        except baselines.NotComputed as refused:
            return Strategy(name, reason=str(refused.args[0]))
    system = systems.system(name, stop=stop, line=line)
    try:
        if name == "ascendra-quit":
            quitting = session.quitting_at_goal(*amounts, stop, rules, byte_budget=byte_budget, progress=progress)
            return walked_line(quitting)
        return walked_line(walk(system, amounts, rules, byte_budget=byte_budget, progress=progress))
    except StateBudgetExceeded as refused:
        if name in PAST_THE_BUDGET and not rules.la_partage:
            try:
                return _closed_form(name, amounts, rules)
            except baselines.NotComputed:
                pass  # the walk's reason is the one budget rule's
        return Strategy(name, reason=str(refused.args[0]))
    except NotComputable as refused:
        return Strategy(name, reason=str(refused.args[0]))


def walked_line(result: SystemWalk) -> Strategy:
    """A line of the walk's figures: each within 1e-9 already, or None with its bound."""
    figures = result.figures()
    bounds = {key: result.bounds[key] for key in FIGURES if figures[key] is None and key in result.bounds}
    return Strategy(result.system, **figures, bounds=bounds)


def _closed_form(name: str, amounts: Amounts, rules: Rules) -> Strategy:
    return baselines.closed_form(name, *amounts, table=baselines.Table.of(rules, rules.table_limit))


# -- Ascendra's own line, on the engine -------------------------------------------------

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


def _ascendra(amounts: Amounts, stop: int, rules: Rules, byte_budget: int, progress) -> Strategy:
    wheel = Wheel(zeros=rules.zeros, la_partage=rules.la_partage)
    budget = {"byte_budget": byte_budget, "progress": progress}
    try:
        if rules.live:
            from ascendra_tools.exact.live import live_odds  # only the live table needs it

            o = live_odds(*amounts, stop, max_stake=rules.max_stake, wheel=wheel, **budget)
            p_goal = None if o.percentage is None else o.percentage / 100
        else:
            o = session.distribution(*amounts, stop, wheel=wheel, **budget)
            p_goal = o.p_success
    except (session.StateBudgetExceeded, session.NotComputable) as error:
        return Strategy("ascendra", reason=str(error.args[0]))
    figures = {key: getattr(o, key) for key in FIGURES if key != "p_goal"}
    return engine_strategy("ascendra", {"p_goal": p_goal, **figures}, o.bounds)


# -- the best line ------------------------------------------------------------------------


def best(lines: Sequence, key: str) -> tuple[list[str], list[str]]:
    """The systems with the best figure `key` (the highest; ties within 1e-9
    relative, as exact as the figures are) among the lines (each with a
    name, its figures and their `bounds`) that give it, in their order; and
    those known only by a bound that might be as good (a bound is on a
    probability's value, and on an expected profit's size)."""
    given = [line for line in lines if getattr(line, key) is not None]
    if not given:
        return [], []
    top = max(getattr(line, key) for line in given)
    close = TIE * abs(top)
    names = [line.name for line in given if getattr(line, key) >= top - close]
    contenders = [
        line.name for line in lines if getattr(line, key) is None and line.bounds.get(key, -math.inf) >= top - close
    ]
    return names, contenders
