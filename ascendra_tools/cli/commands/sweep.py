"""`ascendra sweep`: every base unit x stop count, with P(success), P(profit)
and the expected profit of each cell, exact where the engine can walk it and
estimated otherwise: by the module's own simulated sessions, or under
live-table rules by live sessions the module plays on the virtual table."""

from __future__ import annotations

import contextlib
import dataclasses
import pathlib
import sys
from functools import partial

from ascendra_tools.exact import (
    OBJECTIVES,
    NotComputable,
    OverBudget,
    StateBudgetExceeded,
    SweepCell,
    Walking,
    quitting_at_goal,
    sweep_cells,
    systems,
)
from ascendra_tools.exact import walk as walk_module
from ascendra_tools.exact.rules import Stakes, run_winnings, table_reason
from ascendra_tools.exact.walk import estimate
from ascendra_tools.host import followed
from ascendra_tools.host import session as host_session

from .. import errors, options, outputs
from ..export import write_csv
from ..options import REPETITION
from ..render import (
    Note,
    Section,
    agree,
    exact_percent,
    figure,
    money,
    money4,
    percent,
    percent_bound_words,
    plural,
    progress_for,
    size_cell,
    stake_money,
    text_only,
    wins_in_a_row,
)

DESCRIPTION = (
    "Computes, for every base unit and stop count given, the chance of reaching the goal, the chance of "
    "ending in profit and the expected profit of one session: exact where the engine can walk the "
    "session within its memory budget, else estimated from the module's success percentage (10000 simulated "
    "sessions) or, with --live, from 2000 live sessions played on the virtual table. The exact walks of all "
    "cells share a budget of states (--state-budget), the smallest walks first: a cell past what is left is "
    "marked ? with the states it needs, known within the first levels of its walk. "
    "Cells that cannot play at the table are marked with the reason (no bet placed, or the stake after "
    "stop-1 wins above the table limit), and so are cells that play but cannot reach the goal (above "
    "what a full run of wins brings); the best playable cell per objective is marked. --quit-at-goal "
    "gives every cell the exact figures of one who quits as soon as the goal is reached, a way of playing "
    "the module's own sessions do not follow. --out writes one heat map per objective."
)

LABELS = {
    "percentage": "P(reaching the goal), %",
    "p_profit": "P(ending in profit), %",
    "expected_profit": "expected profit",
}
FILES = {objective: f"sweep-{objective.replace('_', '-')}.png" for objective in OBJECTIVES}


# The states all exact walks of one sweep may meet: 15 to 30 s of walking on
# one core, at 70 to 140 ns a state (floats off the cents, a busy machine). A
# count of states, not seconds, so that the same command walks the same cells
# on every machine; the figures of a walked cell do not depend on it.
STATE_BUDGET = 200_000_000
# Quitting at the goal walks (balance, wins) nodes of the one walk, at 300 to
# 700 ns a node settled: the same 15 to 30 s are this many. A node that a
# float's rounding sends mass back to is settled again, and counted again.
QUIT_STATE_BUDGET = 40_000_000


def parents():
    return [options.amounts_parent(base_unit=False), options.live_table_parent(), options.run_parent()]


def add_arguments(parser) -> None:
    group = parser.add_argument_group("the grid")
    units = ",".join(map(str, options.DEFAULTS["candidates"]))
    group.add_argument(
        "--base-units",
        "--base-unit-range",
        dest="base_units",
        type=options.number_list(options.amount),
        default=options.DEFAULTS["candidates"],
        metavar="LIST|RANGE",
        help=f"base units, comma-separated or START:STOP[:STEP] (default {units})",
    )
    group.add_argument(
        "--stops",
        type=options.number_list(options.whole_number(1)),
        default=tuple(range(1, 13)),
        metavar="LIST|RANGE",
        help="stop counts, comma-separated or START:STOP (default 1:12)",
    )
    group.add_argument(
        "--state-budget",
        type=options.whole_number(0),
        default=None,
        metavar="STATES",
        help=f"the states the exact walks of all cells may meet together (default {STATE_BUDGET:,}, with "
        f"--quit-at-goal {QUIT_STATE_BUDGET:,}, a state settled again in a later pass counted again: 15 to 30 s "
        "on one core; 0: no budget). The cells are walked "
        "smallest first while the budget lasts, each walk stopped as soon as its estimate passes what is left: "
        "such a cell is marked ? with the states it needs (not estimated by simulation, which would take longer "
        "than the walk); a closed form costs nothing",
    )
    group.add_argument(
        "--live",
        action="store_true",
        help="the figures under live-table rules (the table limit ends a session too; --la-partage, "
        "--wheel); by default the simulator's rules, with the table limit only marking cells",
    )
    group.add_argument(
        "--quit-at-goal",
        action="store_true",
        help="every cell's exact figures for the module's stakes played by one who quits as soon as the goal is "
        "reached (the module's own sessions play past the goal), on the module's own books (with --live under the "
        "table's rules, la partage included); no estimates: a cell past the state budget is ? with the states "
        "it needs",
    )
    group = parser.add_argument_group("files")
    group.add_argument(
        "--out",
        type=pathlib.Path,
        default=None,
        metavar="DIR",
        help=f"write one heat map per objective into DIR ({', '.join(FILES.values())})",
    )
    group.add_argument("--csv", type=pathlib.Path, default=None, metavar="FILE", help="write every cell to FILE")
    # No options: the app leaves a cell past the exact walk's budget without the module's estimate until its
    # page asks for the estimates (estimate False), and keeps the cells it found for its next change (known_cells).
    parser.set_defaults(estimate=True, known_cells=None)


@dataclasses.dataclass
class SweepResult(Section):
    """The base-unit x stop-count table of figures and its best cells."""

    initial_balance: int | float
    goal: int | float
    max_loss: int | float
    max_stake: int | float
    rules: str  # "simulator" or "live"
    wheel: str  # "single" or "double"; the simulator's is always single
    la_partage: bool
    la_partage_on: str | None  # "0", or "0 only" on a double-zero wheel (00 loses it all); None without it
    cells: list[SweepCell]
    best: dict[str, dict | None]  # objective -> {"base_unit", "stop"}
    pictures: list[pathlib.Path]
    quit_at_goal: bool = False  # the cells are those of one who quits as soon as the goal is reached
    state_budget: int | None = None  # the states the exact walks could meet together; None: no budget
    csv: pathlib.Path | None = None
    files_not_written: dict[str, str] = dataclasses.field(default_factory=dict)  # path -> why it is missing
    currency: str = dataclasses.field(default="$", metadata=text_only())
    not_computed: dict[str, int] = dataclasses.field(default_factory=dict, metadata=text_only())  # why -> cells
    base_units: list = dataclasses.field(default_factory=list, metadata=text_only())
    stops: list = dataclasses.field(default_factory=list, metadata=text_only())
    estimated_by: str = dataclasses.field(default=f"{REPETITION} simulated sessions", metadata=text_only())
    rules_text: str = dataclasses.field(default="the simulator's rules", metadata=text_only())

    def exit_code(self) -> int:
        return errors.FAILED if self.files_not_written else errors.OK

    def text_lines(self):
        c = self.currency
        grid = {(cell.base_unit, cell.stop): cell for cell in self.cells}
        width = max(len("base unit"), *(len(stake_money(c, b)) for b in self.base_units))
        for objective in OBJECTIVES:
            best = self.best.get(objective)
            label = f"expected profit ({c})" if objective == "expected_profit" else LABELS[objective]
            yield f"{label} ({self.rules_text}):"
            yield f"  {'base unit':>{width}} " + "".join(f"{'stop ' + str(k):>10}" for k in self.stops)
            for b in self.base_units:
                row = []
                for k in self.stops:
                    cell = grid[(b, k)]
                    row.append(f"{cell_text(cell, objective) + cell_mark(cell, best):>10}")
                yield f"  {stake_money(c, b):>{width}} " + "".join(row)
            if best:
                cell = grid[(best["base_unit"], best["stop"])]
                value = getattr(cell, objective)
                in_percent = exact_percent if cell.exact else percent
                shown = (
                    in_percent(value, 2)
                    if objective == "percentage"
                    else in_percent(100 * value, 2)
                    if objective == "p_profit"
                    else money(c, value)
                )
                ties = f" (tied with {plural(best['ties'], 'other cell')})" if best["ties"] else ""
                yield f"  best playable: base unit {stake_money(c, cell.base_unit)}, stop {cell.stop}: {shown}{ties}"
            elif objective == "percentage" and not any(cell.playable and cell.reaches_goal for cell in self.cells):
                yield "  no playable cell can reach the goal"
            elif any(cell.playable for cell in self.cells):
                yield "  no playable cell with a figure to rank"
            else:
                yield "  no playable cell"
        unknown = "?: not computed, for the reasons below" if self.quit_at_goal else "?: neither"
        estimated = (
            "" if self.quit_at_goal else f"~: estimated from {self.estimated_by} (beyond the exact walk's budget); "
        )
        yield (
            f"  *: best playable cell; N: cannot play, its first stake is more than the loss limit "
            f"{money(c, self.max_loss)}, so no bet is placed; L: cannot play, its stake after stop-1 wins is "
            f"above the table limit {stake_money(c, self.max_stake)}; G: plays, but cannot reach the goal "
            f"{money(c, self.goal)}, above what stop wins in a row bring; {estimated}<x: below x, ±x: at most x "
            f"in size (the exact walk gives only a bound); {unknown}"
        )
        for why, count in self.not_computed.items():
            yield f"  ? on {plural(count, 'cell')}: {why}"
        for picture in self.pictures:
            yield f"Heat map: {picture.resolve()}"
        if self.csv is not None:
            yield f"CSV: {self.csv.resolve()}"
        yield from outputs.not_written_lines(self.files_not_written)


def cell_text(cell, objective: str) -> str:
    """A cell's figure as the grid shows it: percentages to two places (an
    exact one as `exact_percent` writes it, never rounded to 0), the expected
    profit to cents, the bound it lies within when the walk gives only that
    (rounded up), "?" when it has none or its bound says nothing."""
    if objective == "expected_profit":
        amount = (lambda v: figure(v, 2)) if cell.exact else "{:,.2f}".format
        return size_cell(cell.expected_profit, cell.bounds, objective, amount)
    value = cell.percentage if objective == "percentage" else cell.p_profit
    scale = 1 if objective == "percentage" else 100
    if value is not None:
        in_percent = exact_percent if cell.exact else percent
        return in_percent(scale * value, 2, sign=False)
    bound = cell.bounds.get(objective)
    shown_bound = percent_bound_words(None if bound is None else scale * bound)
    return "?" if shown_bound is None else f"<{shown_bound}"


def cell_mark(cell, best: dict | None) -> str:
    """The legend's mark of a cell: best, cannot play (N, L), cannot reach
    the goal (G), estimated (~), or a space."""
    if best and (best["base_unit"], best["stop"]) == (cell.base_unit, cell.stop):
        return "*"
    if not cell.playable:
        return "N" if cell.reason and "no bet is placed" in cell.reason else "L"
    if not cell.reaches_goal:
        return "G"
    return "~" if not cell.exact and cell.percentage is not None else " "


def simulated_estimate(modules, form, args):
    """The estimate hook: the module's success percentage for the cell, with
    P(profit) and the mean profit from the same sessions' final balances."""
    ascendra = modules["Ascendra"]

    def estimate(base_unit, stop):
        form.save(options.DEFAULTS["option"], stop)
        if args.seed is not None:
            modules["Quotalis"].seed(args.seed)
        with (
            host_session.rebound(ascendra, time=host_session.HostClock(form, pace=0)),
            followed.followed_simulator(modules, base_unit, args.initial_balance, args.goal) as follower,
            contextlib.redirect_stdout(sys.stderr),
        ):
            percentage = ascendra.Ascendra_Percentage(base_unit, args.initial_balance, args.goal, args.max_loss, True)
        finals = follower.finals.balances
        return (
            percentage,
            sum(b > args.initial_balance for b in finals) / len(finals),
            sum(b - args.initial_balance for b in finals) / len(finals),
        )

    return estimate


# Live sessions behind each cell the exact walk cannot give under live-table rules.
LIVE_SESSIONS = 2000


def live_estimate(modules, args):
    """The estimate hook under live-table rules: live sessions that the module
    plays on the virtual table with the cell's base unit and stop count."""
    table = followed.LiveTable(
        max_stake=args.max_stake, la_partage=args.la_partage, zeros=args.wheel.zeros, currency=args.currency
    )

    def estimate(base_unit, stop):
        amounts = (base_unit, args.initial_balance, args.goal, args.max_loss)
        played = followed.live_sessions(modules, table, amounts, stop, LIVE_SESSIONS, args.seed)
        return (
            100 * sum(s.reached for s in played) / len(played),
            sum(s.final_balance > args.initial_balance for s in played) / len(played),
            sum(s.final_balance - args.initial_balance for s in played) / len(played),
        )

    return estimate


def best_of(cells: list[SweepCell], objective: str) -> dict | None:
    """The best playable cell by one objective (for P(goal), of the cells
    that can reach it): the first, in the grid's order, of the cells within
    1e-9 of the top figure (float walks of equal figures differ in their
    last bits), and how many others tie with it."""
    scored = [
        cell
        for cell in cells
        if cell.playable and getattr(cell, objective) is not None and (objective != "percentage" or cell.reaches_goal)
    ]
    if not scored:
        return None
    top = max(getattr(cell, objective) for cell in scored)
    tied = [cell for cell in scored if getattr(cell, objective) >= top - 1e-9 * max(1.0, abs(top))]
    return {"base_unit": tied[0].base_unit, "stop": tied[0].stop, "ties": len(tied) - 1}


def run(args):
    options.check_amounts(args, base_unit=False)
    options.check_table(args)
    for unit in args.base_units:
        options.check_base_unit(unit, "the base unit")
    options.check_live_rules(args)
    if args.state_budget is None:
        args.state_budget = QUIT_STATE_BUDGET if args.quit_at_goal else STATE_BUDGET
    if args.out is not None:
        outputs.check_pictures()
        outputs.check_folder(args.out, "heat-map folder", FILES.values())
    if args.csv is not None:
        outputs.check_file(args.csv, "CSV")
    maps = [(args.out / file, "heat map") for file in FILES.values()] if args.out is not None else []
    outputs.check_apart([*maps, (args.csv, "CSV")])
    base_units, stops = list(dict.fromkeys(args.base_units)), list(dict.fromkeys(args.stops))
    progress = progress_for(args)
    wheel = options.wheel_name(args.wheel)
    rules = (
        f"live-table rules, {wheel} zero, table limit {stake_money(args.currency, args.max_stake)}"
        + (f", {options.la_partage_words(wheel)}" if args.la_partage else "")
        if args.live
        else "the simulator's rules"
    )
    yield Note(
        f"Sweep of {plural(len(base_units), 'base unit')} x {plural(len(stops), 'stop count')}: initial balance "
        f"{money(args.currency, args.initial_balance)}, goal {money(args.currency, args.goal)}, loss limit "
        f"{money(args.currency, args.max_loss)}; {rules}"
        + ("" if not args.state_budget else f"; exact walks within {args.state_budget:,} states"),
    )
    if args.quit_at_goal:
        cells, missing = quit_at_goal_cells(base_units, stops, args, progress)
    else:
        cells, missing = module_cells(base_units, stops, args, progress)
    best = {objective: best_of(cells, objective) for objective in OBJECTIVES}
    result = SweepResult(
        initial_balance=args.initial_balance,
        goal=args.goal,
        max_loss=args.max_loss,
        max_stake=args.max_stake,
        rules="live" if args.live else "simulator",
        wheel=wheel,
        la_partage=args.la_partage,
        la_partage_on=options.la_partage_on(wheel, args.la_partage),
        cells=cells,
        best=best,
        pictures=[],
        quit_at_goal=args.quit_at_goal,
        state_budget=args.state_budget or None,
        not_computed=missing,
        currency=args.currency,
        base_units=base_units,
        stops=stops,
        rules_text=rules + (QUITTING if args.quit_at_goal else ""),
        estimated_by=(
            f"{LIVE_SESSIONS} live sessions on the virtual table" if args.live else f"{REPETITION} simulated sessions"
        ),
    )
    # Each file on its own: one that fails leaves the others and the figures.
    writes = outputs.Writes()
    if args.out is not None:
        result.pictures = draw(result, args.out, writes)
    if args.csv is not None:
        fields = ("base_unit", "stop", "percentage", "p_profit", "expected_profit", "playable", "reaches_goal")
        header = (*fields, "exact", "reason")
        rows = [[getattr(c, name) for name in header] for c in cells]
        if args.quit_at_goal:  # a file read apart from this run must say whose figures it holds
            header, rows = (*header, "quit_at_goal"), [[*row, True] for row in rows]
        result.csv = writes.attempt(args.csv, write_csv, args.csv, header, rows)
    result.files_not_written = writes.not_written
    yield result


# What the tables' titles add under --quit-at-goal.
QUITTING = "; quitting as soon as the goal is reached, a way of playing the module's own sessions do not follow"


def quit_at_goal_cells(base_units, stops, args, progress) -> tuple[list[SweepCell], dict[str, int]]:
    """Every cell for the module's stakes played by one who quits at the goal,
    exact on the module's own books (the simulator's rules, or the table's
    with --live, la partage included), or not computed with the reason:
    nothing estimates this player. Every cell's walk is estimated first, in
    no time; the cells are walked smallest first while the sweep's state
    budget lasts, and one whose estimate passes what is left is not walked.
    Beside them, each reason for a cell not computed and how many cells it
    holds back."""
    rules = options.table_rules(args)
    reasons = cell_reasons(args)
    grid = [(b, k) for b in base_units for k in stops]
    budget = args.state_budget or None
    outcomes, needs = {}, {}
    for cell in grid:
        try:
            needs[cell] = estimate(systems.system("ascendra-quit", stop=cell[1]), (cell[0], *amounts_of(args)), rules)[
                0
            ]
        except (StateBudgetExceeded, NotComputable) as error:
            outcomes[cell] = error
    left = budget
    for cell in sorted(needs, key=needs.get):  # sorted() is stable: the grid's order among equals
        if left is not None and needs[cell] > left:
            outcomes[cell] = OverBudget(needs[cell], max(0, left))
            continue
        progress.show(f"sweep, quitting at the goal: {len(outcomes)} of {len(grid)} cells")
        # A float's rounding can send mass back up the walk's order, pass after pass: each node settled
        # again costs the budget again, and no walk settles more than is left.
        limit = None if left is None else min(left, walk_module.WORK_LIMIT)
        try:
            outcomes[cell] = quitting_at_goal(cell[0], *amounts_of(args), cell[1], rules, work_limit=limit)
        except (StateBudgetExceeded, NotComputable) as error:
            outcomes[cell] = error
            continue
        if left is not None:
            left -= outcomes[cell].steps
    progress.finish()
    cells = [quit_cell(*cell, outcomes[cell], *reasons(*cell)) for cell in grid]
    missing: dict[str, int] = {}
    for cell in grid:
        outcome = outcomes[cell]
        if isinstance(outcome, ValueError):
            missing[outcome.args[0]] = missing.get(outcome.args[0], 0) + 1
    over = [cell.over_budget_states for cell in cells if cell.over_budget_states is not None]
    if over:
        missing[over_budget_words(budget, min(over))] = len(over)
    return cells, missing


def amounts_of(args) -> tuple:
    """The amounts of every cell but its base unit."""
    return args.initial_balance, args.goal, args.max_loss


def quit_cell(b, k, outcome, unplayable: str | None, short: str | None) -> SweepCell:
    """A cell quitting at the goal from its walk, its refusal or `OverBudget`."""
    reason = "; ".join(filter(None, (unplayable, short))) or None
    if isinstance(outcome, OverBudget):
        return SweepCell(
            b, k, None, None, None, unplayable is None, reason, False, short is None, over_budget_states=outcome.states
        )
    if isinstance(outcome, ValueError):
        note = "; ".join(filter(None, (reason, outcome.args[0])))
        return SweepCell(b, k, None, None, None, unplayable is None, note, False, short is None)
    bounds = {"percentage": 100 * outcome.bounds["p_goal"]} if "p_goal" in outcome.bounds else {}
    bounds.update({key: outcome.bounds[key] for key in ("p_profit", "expected_profit") if key in outcome.bounds})
    percentage = None if outcome.p_goal is None else 100 * outcome.p_goal
    figures = (percentage, outcome.p_profit, outcome.expected_profit)
    return SweepCell(b, k, *figures, unplayable is None, reason, True, short is None, bounds)


def module_cells(base_units, stops, args, progress) -> tuple[list[SweepCell], dict[str, int]]:
    """The module's own sessions: exact where the engine walks them within
    the sweep's state budget, else estimated, or not walked (beside them,
    why and on how many cells). A cell in `args.known_cells` (the app's:
    (base unit, its type, stop) -> the cell an earlier run on the same other
    arguments found) is not walked again, and one walked now is put there."""
    modules = host_session.load_modules()
    budget = args.state_budget or None
    known = getattr(args, "known_cells", None)
    with host_session.data_folder(None) as form:
        estimate = live_estimate(modules, args) if args.live else simulated_estimate(modules, form, args)

        def walked(units, counts, report=None):
            return sweep_cells(
                units,
                counts,
                args.initial_balance,
                args.goal,
                args.max_loss,
                max_stake=args.max_stake,
                live=args.live,
                wheel=options.live_wheel(args),
                state_budget=budget,
                estimate=estimate if args.estimate else None,
                progress=report,
                reasons=cell_reasons(args),
            )

        if known is None:
            shown = progress.enabled
            found = walked(
                base_units, stops, (lambda at: progress.show(progress_line(at, args.currency))) if shown else None
            )
        else:
            found = []
            for b in base_units:
                for k in stops:
                    key = (b, type(b), k)
                    if key not in known:
                        known[key] = walked([b], [k])[0]
                    found.append(known[key])
                    progress.show(f"sweep: {len(found)} of {len(base_units) * len(stops)} cells")
        progress.finish()
    over = [cell.over_budget_states for cell in found if cell.over_budget_states is not None]
    return found, {over_budget_words(budget, min(over)): len(over)} if over else {}


def progress_line(at: Walking, currency: str) -> str:
    """Where the sweep is: cells done, and the cell at work with how far its walk has come."""
    line = f"sweep: {at.done:,} of {at.cells:,} cells"
    if at.done == at.cells:
        return line
    line += f"; base unit {stake_money(currency, at.base_unit)}, stop {at.stop}"
    if at.estimating:
        line += ": past the exact walk's memory, estimating"
    elif at.expected > 0:
        line += f": {min(99, 100 * at.walked // at.expected)}% of its walk"
    return line


def over_budget_words(budget: int, fewest: int) -> str:
    return (
        f"not walked: the sweep's exact walks share a budget of {budget:,} states, smallest first, and each of "
        f"these meets more than was left (at least about {fewest:,}; --state-budget raises the budget, 0 walks "
        "every cell); the best cells are of the others"
    )


def cell_reasons(args):
    """Why a cell (base unit, stop count) cannot play at the table, and why
    it cannot reach the goal, in the tool's words, or None: the conditions
    of `table_reason` and `rules.goal_reason`, the amounts in the currency."""
    c = args.currency

    def reasons(base_unit, stop: int) -> tuple[str | None, str | None]:
        stakes = Stakes(base_unit)
        first = stakes[0]
        table = None
        if table_reason(base_unit, stop, args.max_stake, args.max_loss) is not None:
            if stop < 1:
                table = "a stop count below 1 places no bet"
            elif first > args.max_loss:
                table = (
                    f"the first stake {stake_money(c, first)} is more than the loss limit "
                    f"{money(c, args.max_loss)}: no bet is placed"
                )
            else:
                over = stakes.first_above(args.max_stake, stop)
                table = (
                    f"the stake {stake_money(c, stakes[over])} after {plural(over, 'win')} is "
                    f"above the table limit {stake_money(c, args.max_stake)}"
                )
        short = None
        total = run_winnings(base_unit, stop, args.goal)  # never built stake by stake
        if total is not None:
            short = (
                f"the goal {money(c, args.goal)} is above what {wins_in_a_row(stop)} "
                f"{agree(stop, 'brings', 'bring')}, {money(c, total)}"
            )
        return table, short

    return reasons


def drawings(result: SweepResult) -> dict:
    """One heat map per objective, each a chart function with its data, by objective."""
    from ..charts import heat_map

    c = result.currency
    grid = {(cell.base_unit, cell.stop): cell for cell in result.cells}
    rows = [stake_money(c, b) for b in result.base_units]
    columns = [str(k) for k in result.stops]
    playable = [[grid[(b, k)].playable for k in result.stops] for b in result.base_units]
    found = {}
    for objective in OBJECTIVES:
        scale = 100 if objective == "p_profit" else 1
        values = [
            [
                None if getattr(grid[(b, k)], objective) is None else scale * getattr(grid[(b, k)], objective)
                for k in result.stops
            ]
            for b in result.base_units
        ]
        best = result.best.get(objective)
        where = None if best is None else (result.base_units.index(best["base_unit"]), result.stops.index(best["stop"]))
        title = (
            f"{LABELS[objective]}: initial balance {money(c, result.initial_balance)}, goal "
            f"{money(c, result.goal)}, loss limit {money(c, result.max_loss)}\n{result.rules_text}; hatched: cannot "
            f"play at the table; outlined: best playable cell"
        )
        words = partial(money4, c) if objective == "expected_profit" else (lambda v: f"{figure(v, 2)}%")
        found[objective] = partial(
            heat_map, values, playable, rows, columns, where, title=title, label=LABELS[objective], words=words
        )
    return found


def draw(result: SweepResult, folder: pathlib.Path, writes: outputs.Writes) -> list[pathlib.Path]:
    """The heat maps' PNG files in `folder`, those written."""
    from ..charts import save_png

    pictures = []
    for objective, drawing in drawings(result).items():
        path = folder / FILES[objective]
        drawn = writes.attempt(path, save_png, path, drawing)
        if drawn is not None:
            pictures.append(drawn)
    return pictures
