"""Exact figures of one Ascendra session under the simulator's rules, and the
walk on the compiled engine that the live-table figures (`live`) and the
choice of a base unit (`base_units`) share."""

from __future__ import annotations

import dataclasses
import decimal
from collections.abc import Callable
from fractions import Fraction
from numbers import Real

import _ascendra_engine as _engine

from ascendra_tools.exact.arithmetic import goal_by_arithmetic
from ascendra_tools.exact.rules import OUTCOME_WORDS, Wheel, playability

# What the package gives its callers. The walk and its figures' helpers
# (`engine_walk`, `named_bounds`, `in_percent`, `total_error_bound`) are
# public to the modules beside this one, not to the package's callers.
__all__ = [
    "DEFAULT_BYTE_BUDGET",
    "OUTCOME_WORDS",
    "Distribution",
    "NotComputable",
    "StateBudgetExceeded",
    "StateLimitExceeded",
    "Wheel",
    "bound_text",
    "distribution",
    "exact_fractions",
    "playability",
    "quitting_at_goal",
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
# bytes needed); NotComputable.args = (message,); StateLimitExceeded.args =
# (message, states needed, states walked), only for a walk given a state
# limit. All are ValueErrors.
StateBudgetExceeded = _engine.StateBudgetExceeded
NotComputable = _engine.NotComputable
StateLimitExceeded = _engine.StateLimitExceeded

Progress = Callable[[int, int], object]  # (run starts done, run starts expected)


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
    bounds: dict[str, float] = dataclasses.field(default_factory=dict)  # figure -> upper bound, for the None ones
    tail_mass: float = 0.0  # the probability of the final balances left out of `balances`
    estimated_states: int = 0  # the count the memory budget was checked against


def engine_walk(
    base_unit,
    initial_balance,
    goal,
    max_loss,
    stop,
    *,
    live,
    wheel,
    max_stake,
    byte_budget,
    progress,
    finals=True,
    state_limit=0,
):
    """One Ascendra session walked by the compiled engine: its dict of
    figures and bounds, with P(goal) settled by arithmetic where it can be:
    exactly 0 or 1, where a walk that dropped mass gives only a bound."""
    settled = None  # other types than int and float: the engine says why it refuses them
    if all(isinstance(a, (int, float)) for a in (base_unit, initial_balance, goal, max_loss)):
        settled = goal_by_arithmetic(
            base_unit,
            initial_balance,
            goal,
            max_loss,
            stop,
            live=live,
            la_partage=wheel.p_zero_back > 0,
            max_stake=max_stake if live else None,
        )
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
        None if settled is None else float(settled),
        state_limit,
    )


def in_percent(value):
    """A probability in percent; None (a figure given only as a bound) stays None."""
    return None if value is None else 100 * value


def total_error_bound(r):
    """The absolute error on each of the engine's probabilities: its rounding,
    what was still moving when the sweeps stopped, and what was dropped."""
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


def named_bounds(r, names):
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
) -> Distribution:
    """The whole outcome distribution of one simulated session."""
    if wheel.la_partage:
        raise ValueError("the simulator has no la partage rule")
    r = engine_walk(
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
    return Distribution(
        percentage=in_percent(r["p_success"]),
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
        error_bound=total_error_bound(r),
        states=r["states"],
        sweeps=r["sweeps"],
        bounds=named_bounds(r, _DISTRIBUTION_FIGURES),
        tail_mass=r["tail_mass"],
        estimated_states=r["estimated_states"],
    )


def exact_fractions(
    base_unit: Real, initial_balance: Real, goal: Real, max_loss: Real, stop: int, *, wheel: Wheel = SINGLE_ZERO
) -> dict[str, str]:
    """The figures of one simulated session as exact fractions (text), from
    the one walk's exact mode on the module's own books: small cases only
    (NotComputable past its node limit, or where float rounding lets a run's
    start come back up: no finite exact walk).

    How it ended follows from the final balance alone. One that ends at the
    floor after k wins, short of the stop count, has a balance below floor +
    stake_k <= floor + stake_(stop-1) (the module's own test, and the stakes
    grow); one that reaches the stop count placed its last stake from at
    least floor + stake_(stop-1) and won it back twice, less at most half a
    cent of rounding, above that sum again (a stake is a cent or more)."""
    from ascendra_tools.exact import systems  # the one walk: small cases only, not at every start
    from ascendra_tools.exact.rules import Rules, Stakes
    from ascendra_tools.exact.walk import walk

    amounts = (base_unit, initial_balance, goal, max_loss)
    w = walk(systems.system("ascendra", stop=stop), amounts, Rules(zeros=wheel.zeros), exact=True)
    f = w.exact
    floor = initial_balance - max_loss
    stakes = Stakes(base_unit)
    highest = max((final.profit for final in w.finals), default=0) + Fraction(initial_balance)
    # A last stake past every final balance's room: none reached the stop count (a stop in the billions is
    # never built stake by stake).
    if stop < 1 or stakes.first_above(highest - Fraction(floor), stop) is not None:
        p_stop = Fraction(0) if stop >= 1 else Fraction(1)
    else:
        least = Fraction(floor + stakes[stop - 1])
        p_stop = sum((x.probability for x in w.finals if x.profit + Fraction(initial_balance) >= least), Fraction(0))
    return {
        "percentage": str(f["p_goal"] * 100),
        "p_profit": str(f["p_profit"]),
        "p_stop_reached": str(p_stop),
        "p_loss_floor": str(1 - p_stop),
        "expected_profit": str(f["expected_profit"]),
        "variance_profit": str(f["variance_profit"]),
        "expected_bets": str(f["expected_bets"]),
        "expected_wagered": str(f["expected_wagered"]),
    }


def quitting_at_goal(
    base_unit: Real,
    initial_balance: Real,
    goal: Real,
    max_loss: Real,
    stop: int,
    rules=None,
    *,
    byte_budget: int = DEFAULT_BYTE_BUDGET,
    progress: Progress | None = None,
    exact: bool = False,
    work_limit: int | None = None,
):
    """Ascendra's stakes played by one who quits as soon as the balance
    reaches initial balance + goal, which the module's own sessions never
    do: the one walk (`walk.SystemWalk`) of the `ascendra-quit` system on
    the module's own books (its floats under the simulator's rules, cents at
    a live table), at the table `rules` (the simulator's when None). P(goal)
    is exactly 0 or 1 where arithmetic settles it for the module's sessions
    (its stakes and stops are theirs until the quit, so no balance of theirs
    passes the highest of those). `exact`: Fractions, small cases only.
    `work_limit`: the walk's node settlements over all its passes (the
    walk's own default when None)."""
    from ascendra_tools.exact import systems  # the one walk: imported when first asked for
    from ascendra_tools.exact.rules import SIMULATOR
    from ascendra_tools.exact.walk import walk

    rules = SIMULATOR if rules is None else rules
    amounts = (base_unit, initial_balance, goal, max_loss)
    quitting = systems.system("ascendra-quit", stop=stop)
    w = walk(quitting, amounts, rules, byte_budget=byte_budget, progress=progress, exact=exact, work_limit=work_limit)
    if w.p_goal is None and all(isinstance(a, (int, float)) for a in amounts):
        settled = goal_by_arithmetic(
            *amounts, stop, live=rules.live, la_partage=rules.la_partage, max_stake=rules.table_limit
        )
        if settled is not None:
            bounds = {name: bound for name, bound in w.bounds.items() if name != "p_goal"}
            w = dataclasses.replace(w, p_goal=float(settled), bounds=bounds)
    return w
