"""`ascendra optimal`: the module's search for the best base unit among the
table's candidates, with every candidate's figure, interval and exact odds."""

from __future__ import annotations

import dataclasses

from ascendra_tools.exact import rank_base_units
from ascendra_tools.exact.attempt import exact_or_reason
from ascendra_tools.exact.statistics import wilson_interval
from ascendra_tools.host import session as host_session

from .. import options
from ..options import REPETITION
from ..render import (
    Note,
    Section,
    amounts_line,
    exact_percent,
    interval_text,
    module_progress,
    money,
    percent,
    percent_bound_words,
    progress_for,
    shown_money,
    shown_percent,
    stake_money,
    text_only,
    wins_in_a_row,
)

DESCRIPTION = (
    "Runs the module's search for the best base unit over the table's candidates and prints every "
    "candidate's estimate (10000 simulated sessions) with its 95% interval and exact probability. With "
    "--seed the wheel starts afresh from that seed for every candidate, so each estimate is the one "
    "`ascendra odds --seed` prints for that base unit. Beside the search's pick, the same candidates ranked "
    "exactly by P(profit) and by the expected loss, and whether the picks differ."
)

# Exact odds per candidate within a smaller budget than `odds` takes: a
# search shows several.
CANDIDATE_MEMORY_BUDGET = 100 * 2**20


def parents():
    return [
        options.table_parent(),
        options.amounts_parent(base_unit=False),
        options.form_parent(),
        options.run_parent(),
    ]


def add_arguments(parser) -> None:
    parser.add_argument(
        "--candidates",
        type=options.candidate_list,
        default=options.DEFAULTS["candidates"],
        metavar="LIST",
        help=f"the table's base units, comma-separated (default {','.join(map(str, options.DEFAULTS['candidates']))})",
    )


@dataclasses.dataclass
class Candidate:
    """One base unit of the search: its estimate, interval and exact figure."""

    base_unit: int | float
    tried: bool
    not_tried: str | None  # why the search skipped it
    percentage: float | None  # the search's own figure; 0.0 for a candidate not tried
    interval: list[float] | None  # 95% Wilson interval of `percentage`, tried candidates only
    exact: float | None  # exact percentage; None when not computed or known only by a bound
    exact_not_computed: str | None
    unreachable: str | None  # why it cannot reach the goal at all
    within_noise: bool  # its interval overlaps the best one's (the best itself excluded)
    bounds: dict[str, float] = dataclasses.field(default_factory=dict)  # "exact" -> its upper bound, when null


@dataclasses.dataclass
class Ranking:
    """The tried candidates ranked exactly by each objective (the first of equals)."""

    by_percentage: int | float | None
    by_p_profit: int | float | None
    by_expected_loss: int | float | None
    p_profit: dict[str, float | None]  # candidate (as text) -> P(profit); None: known only by a bound
    expected_profit: dict[str, float | None]
    tied_p_profit: list  # every candidate as good as the best by P(profit), to 1e-9
    tied_expected_loss: list
    picks_differ: bool  # the objectives do not all pick the same candidate
    module_pick_differs: list[str]  # the objectives ("p_profit", "expected_loss") whose best the search's pick is not
    # The bounds of the figures given as None: "p_profit" / "expected_profit" -> candidate (as text) -> bound.
    bounds: dict[str, dict[str, float]] = dataclasses.field(default_factory=dict)


@dataclasses.dataclass
class OptimalResult(Section):
    """The module's base-unit search beside the exact figures of its candidates."""

    best: int | float
    percentage: float
    stop: int
    seed: int | None
    candidates: list[Candidate]
    # When the search's answer is no real choice: "none_tried" (no candidate was eligible) or
    # "none_can_reach" (no tried candidate can reach the goal); None otherwise.
    placeholder: str | None
    ranking: Ranking | None = None
    explanation: str | None = dataclasses.field(default=None, metadata=text_only())  # the placeholder in words
    currency: str = dataclasses.field(default="$", metadata=text_only())
    followed: bool = dataclasses.field(default=True, metadata=text_only())

    def text_lines(self):
        c = self.currency
        chosen = self._chosen()
        width = max(len("base unit"), *(len(stake_money(c, row.base_unit)) for row in self.candidates))
        yield f"  {'base unit':>{width}}  {'estimate':>8}  {'95% interval':>15}  {'exact':>8}"
        for row in self.candidates:
            unit = stake_money(c, row.base_unit)
            estimate = "—" if not row.tried else "?" if row.percentage is None else percent(row.percentage, 2)
            if row.interval is None:
                interval = "—"
            else:
                low, high = row.interval
                interval = interval_text(low, high, compact=True)
            bound = percent_bound_words(row.bounds.get("exact"))
            exact = exact_percent(row.exact, 2) if row.exact is not None else "—" if bound is None else f"<{bound}%"
            notes = []
            if row is chosen:
                notes.append("◀ best" if self.placeholder is None else "◀ returned, a placeholder")
            elif row.within_noise:
                notes.append("within noise")
            if row.not_tried is not None:
                notes.append(f"not tried: {row.not_tried}")
            elif row.unreachable is not None:
                notes.append(f"0% by arithmetic: {row.unreachable}")
            yield f"  {unit:>{width}}  {estimate:>8}  {interval:>15}  {exact:>8}  {'; '.join(notes)}".rstrip()
        yield (
            "  estimate: the search's figure from 10000 simulated sessions; 95% interval: its Wilson interval; "
            "exact: the probability on the simulated wheel (<x%: below x%, all the walk can say)"
        )
        yield (
            "  —: not tried by the search (the reason is beside it), or exact odds not computed (beyond the "
            "memory budget, or the walk could not settle; --json gives the reason); "
            "within noise: its interval overlaps the best one's"
        )
        if not self.followed:
            yield "  (the search's runs could not be followed one by one: '?' marks a figure not seen)"
        if self.seed is not None:
            yield (
                f"  (the wheel starts from seed {self.seed} for every candidate: each estimate is the one "
                f"`ascendra odds --seed {self.seed} --base-unit …` prints)"
            )
        if self.explanation:
            yield f"Note: {self.explanation}"
        yield (
            f"Optimal base unit: {stake_money(c, self.best)} "
            f"({percent(self.percentage, 2)} of {REPETITION} simulated sessions)"
        )
        yield from self.ranking_lines()

    def ranking_lines(self):
        c, r = self.currency, self.ranking
        if r is None:
            return

        def named(unit):
            return "—" if unit is None else stake_money(c, unit)

        by_goal = named(r.by_percentage)
        if r.by_percentage is None and all(row.exact == 0 for row in self.candidates if row.tried):
            by_goal = "none, every candidate's is 0%"

        def tied(units):
            return "" if len(units) < 2 else f", tied with {', '.join(named(unit) for unit in units[1:])}"

        by_p_profit, by_loss = str(r.by_p_profit), str(r.by_expected_loss)
        p_profit = shown_percent(r.p_profit[by_p_profit], r.bounds.get("p_profit", {}), by_p_profit, 100, 2)
        profit = shown_money(c, r.expected_profit[by_loss], r.bounds.get("expected_profit", {}), by_loss, money)

        yield (
            f"Other objectives, exact: by P(reaching the goal) {by_goal}; by P(ending in profit) "
            f"{named(r.by_p_profit)} ({p_profit}{tied(r.tied_p_profit)}); "
            f"by the smallest expected loss {named(r.by_expected_loss)} "
            f"({profit} a session{tied(r.tied_expected_loss)})"
        )
        if r.module_pick_differs:
            objectives = [OBJECTIVE_WORDS[objective] for objective in r.module_pick_differs]
            yield (
                f"  The search's pick {stake_money(c, self.best)} is not the best by "
                f"{' nor by '.join(objectives)}: it maximises only the chance of reaching the goal."
            )
        else:
            yield f"  The search's pick {stake_money(c, self.best)} is also the best by P(profit) and by expected loss."

    def _chosen(self):
        # The search returns the first candidate holding the best figure.
        return next(
            (row for row in self.candidates if row.base_unit == self.best and row.percentage == self.percentage),
            next((row for row in self.candidates if row.base_unit == self.best), None),
        )


def eligibility(candidate, args) -> str | None:
    """Why a candidate is not tried, in the search's own order of tests; None when it is."""
    c = args.currency
    if not candidate <= args.goal:
        return f"above the goal {money(c, args.goal)}"
    if not candidate <= args.initial_balance:
        return f"above the initial balance {money(c, args.initial_balance)}"
    if not candidate <= args.max_loss:
        return f"above the loss limit {money(c, args.max_loss)}"
    return None


OBJECTIVE_WORDS = {"p_profit": "P(ending in profit)", "expected_loss": "the expected loss"}


def explain(result: OptimalResult, args) -> tuple[str | None, str | None]:
    """Why the search's answer is a placeholder, as a word and in words; (None, None) when it is a choice."""
    c = args.currency
    tried = [row for row in result.candidates if row.tried]
    first = stake_money(c, result.candidates[0].base_unit)
    if not tried:
        text = (
            f"no candidate was tried: the search tries only base units at most the goal "
            f"({money(c, args.goal)}), the initial balance and the loss limit, so it returned its first "
            f"candidate {first} with 0% — a placeholder, not a choice."
        )
        if args.goal == 0:
            text += (
                " The host page fixes the profit goal at 0 while this strategy is chosen, so in the host the "
                "search always returns the first candidate."
            )
        return "none_tried", text
    if all(row.unreachable is not None for row in tried):
        return "none_can_reach", (
            f"no tried candidate can reach the goal {money(c, args.goal)} (see the reasons above), so every "
            f"figure is 0% and the search returned the first of them, "
            f"{stake_money(c, tried[0].base_unit)} — a placeholder, not a choice."
        )
    return None, None


def run(args):
    check_candidates(args)
    progress = progress_for(args)
    modules = host_session.load_modules()
    modules["Rotavia"].reset(base_units=args.candidates)
    reasons = [eligibility(candidate, args) for candidate in args.candidates]
    tried_units = [candidate for candidate, reason in zip(args.candidates, reasons) if reason is None]
    best, best_percentage, stop, seen = yield from module_search(args, modules, tried_units, progress)
    complete = followed_in_order(seen, tried_units)
    ranked, refused = exact_or_reason(
        lambda report: rank_base_units(
            tried_units, args.initial_balance, args.goal, args.max_loss, stop, byte_budget=CANDIDATE_MEMORY_BUDGET
        ),
        progress,
        "exact odds of the candidates",
    )
    figures = iter(seen if complete else [])
    rows = []
    for candidate, reason in zip(args.candidates, reasons):
        row = candidate_row(candidate, reason, stop, args)
        if row.tried:
            _, percentage = next(figures, (None, None))
            add_figures(row, percentage, ranked, refused)
        rows.append(row)
    result = OptimalResult(
        best=best,
        percentage=best_percentage,
        stop=stop,
        seed=args.seed,
        candidates=rows,
        placeholder=None,
        currency=args.currency,
        followed=complete,
    )
    mark_within_noise(result)
    result.placeholder, result.explanation = explain(result, args)
    result.ranking = exact_ranking(ranked, best)
    yield result


def check_candidates(args) -> None:
    options.check_amounts(args, base_unit=False)
    for candidate in args.candidates:
        options.check_base_unit(candidate, "the base unit candidate")


def module_search(args, modules, tried_units: list, progress):
    """The module's own search, each of its runs followed: yields the note of
    the candidates, returns its pick, the pick's figure, the stop and the
    (base unit, percentage) of every run seen."""
    ascendra = modules["Ascendra"]
    seen: list[tuple[object, float]] = []
    with host_session.data_folder(args.appdata) as form:
        option, stop = options.form_choice(form.saved_form() if args.appdata else None, args, form.path)
        form.save(option, stop)
        yield Note(
            f"Candidates of {args.table}: {amounts_line(args, base_unit=False)}; "
            f"the session stops after {wins_in_a_row(stop)}",
        )
        tally = search_tally(args, modules, tried_units, progress, seen)
        with (
            host_session.rebound(ascendra, time=host_session.HostClock(form, pace=0), Ascendra_Simulator=tally),
            module_progress(args),
        ):
            best, best_percentage = ascendra.Ascendra_Optimal_Base_Unit(
                args.casino, args.table, args.currency, args.initial_balance, args.goal, args.max_loss
            )
        progress.finish()
    return best, best_percentage, stop, seen


def search_tally(args, modules, tried_units: list, progress, seen: list) -> host_session.SessionTally:
    """The simulator the search calls, counting each run into `seen` and
    restarting the wheel from --seed before each one."""

    def on_block(index: int, base_unit, yes: int) -> None:
        seen.append((base_unit, yes * 100 / REPETITION))
        progress.show(
            f"[{index + 1}/{len(tried_units)}] base unit {stake_money(args.currency, base_unit)}: "
            f"{percent(yes * 100 / REPETITION, 2)}",
            force=True,
        )

    def before_block(index: int) -> None:
        if args.seed is not None:
            modules["Quotalis"].seed(args.seed)

    def on_session(done: int) -> None:
        progress.show(f"[{len(seen) + 1}/{len(tried_units)}] {done:,} of {REPETITION:,} sessions")

    return host_session.SessionTally(
        modules["Ascendra"].Ascendra_Simulator, REPETITION, on_block, on_session=on_session, before_block=before_block
    )


def followed_in_order(seen: list, tried_units: list) -> bool:
    """Whether the runs seen are the search's, one a tried candidate in the
    host's order, each playing only its candidate."""
    return len(seen) == len(tried_units) and all(
        base_unit is not None and base_unit == unit for (base_unit, _), unit in zip(seen, tried_units)
    )


def candidate_row(candidate, reason: str | None, stop: int, args) -> Candidate:
    """A candidate before its figures: whether it was tried, and whether it can reach the goal."""
    return Candidate(
        base_unit=candidate,
        tried=reason is None,
        not_tried=reason,
        percentage=0.0,
        interval=None,
        exact=None,
        exact_not_computed=None,
        within_noise=False,
        unreachable=options.unreachable(candidate, args.initial_balance, args.goal, args.max_loss, stop, args.currency),
    )


def add_figures(row: Candidate, percentage: float | None, ranked, refused: str | None) -> None:
    """A tried candidate's figure from the search (None: not seen), its
    interval, and its exact figure or why there is none."""
    row.percentage = percentage
    if percentage is not None:
        low, high = wilson_interval(round(percentage * REPETITION / 100), REPETITION)
        row.interval = [100 * low, 100 * high]
    if ranked is None:
        row.exact_not_computed = refused
    elif row.base_unit in ranked.figures:
        d = ranked.figures[row.base_unit]
        row.exact = d.percentage
        if "percentage" in d.bounds:
            row.bounds["exact"] = d.bounds["percentage"]
    else:
        row.exact_not_computed = ranked.refused.get(row.base_unit)


def mark_within_noise(result: OptimalResult) -> None:
    """Every other candidate whose interval overlaps the chosen one's."""
    chosen = result._chosen()
    if chosen is None or chosen.interval is None:
        return
    for row in result.candidates:
        if row is not chosen and row.interval is not None:
            row.within_noise = row.interval[0] <= chosen.interval[1] and chosen.interval[0] <= row.interval[1]


def tied_best(figures: dict, figure) -> list:
    """The candidates as good as the best by `figure`, to 1e-9; a figure known
    only by a bound (None) ranks below every value."""
    known = {unit: figure(d) for unit, d in figures.items() if figure(d) is not None}
    if not known:
        return [next(iter(figures))]
    top = max(known.values())
    return [unit for unit, value in known.items() if value >= top - 1e-9 * max(1.0, abs(top))]


def exact_ranking(ranked, best) -> Ranking | None:
    """The tried candidates ranked exactly by each objective, beside the search's pick `best`."""
    if ranked is None or not ranked.figures:
        return None
    tied_profit = tied_best(ranked.figures, lambda d: d.p_profit)
    tied_loss = tied_best(ranked.figures, lambda d: d.expected_profit)
    objectives = {"p_profit": tied_profit, "expected_loss": tied_loss}
    return Ranking(
        by_percentage=ranked.by_percentage,
        by_p_profit=tied_profit[0],
        by_expected_loss=tied_loss[0],
        p_profit={str(unit): d.p_profit for unit, d in ranked.figures.items()},
        expected_profit={str(unit): d.expected_profit for unit, d in ranked.figures.items()},
        tied_p_profit=tied_profit,
        tied_expected_loss=tied_loss,
        picks_differ=ranked.picks_differ,
        module_pick_differs=[name for name, units in objectives.items() if best not in units],
        bounds={
            name: {str(unit): d.bounds[name] for unit, d in ranked.figures.items() if name in d.bounds}
            for name in ("p_profit", "expected_profit")
            if any(name in d.bounds for d in ranked.figures.values())
        },
    )
