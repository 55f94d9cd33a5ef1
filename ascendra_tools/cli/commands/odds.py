"""`ascendra odds`: the module's success percentage for one base unit, its 95%
interval, and the exact probability on the simulated wheel."""

from __future__ import annotations

import dataclasses
from fractions import Fraction

from ascendra_tools import host_session
from ascendra_tools.exact_odds import TooManyStates, session_odds

from .. import options
from ..options import REPETITION
from ..output import (Progress, Result, emit, exact_money, module_output, money, progress_for, say, stake_money,
                      text_only, wilson_interval, wins_in_a_row)
from ..reach import unreachable

NAME = "odds"
HELP = "success percentage with its interval, and the exact probability"
DESCRIPTION = ("Runs the module's success percentage (10000 simulated sessions) for one base unit and prints it "
               "with its 95% Wilson interval, then the exact probability, expected profit and expected number of "
               "bets on the simulated wheel, computed within a memory budget.")


def parents():
    return [options.amounts_parent(), options.form_parent(), options.run_parent()]


def add_arguments(parser) -> None:
    pass


@dataclasses.dataclass
class ExactOdds:
    percentage: float
    probability: Fraction
    expected_profit: Fraction
    expected_bets: float
    states: int


@dataclasses.dataclass
class OddsResult(Result):
    base_unit: int | float
    initial_balance: int | float
    goal: int | float
    max_loss: int | float
    stop: int
    sessions: int
    percentage: float
    successes: int
    interval: list[float]
    exact: ExactOdds | None
    exact_not_computed: str | None  # why `exact` is None
    unreachable: str | None  # why no session can reach the goal
    currency: str = dataclasses.field(default="$", metadata=text_only())

    def estimate_lines(self):
        low, high = self.interval
        yield (f"Estimated chance of reaching the goal: {self.percentage:.2f}% of {self.sessions} simulated "
               f"sessions (95% Wilson interval {low:.2f}% to {high:.2f}%)")
        if self.unreachable is not None:
            yield f"  0% by arithmetic: {self.unreachable}"

    def exact_lines(self):
        c = self.currency
        if self.exact is None:
            if self.unreachable is not None:
                yield ("Exact probability: 0% by the arithmetic above; the expected profit was not computed: "
                       f"{self.exact_not_computed}")
            else:
                yield f"Exact probability: not computed, {self.exact_not_computed}"
            return
        inside = self.interval[0] <= self.exact.percentage <= self.interval[1]
        yield (f"Exact probability on the simulated wheel (18 winning numbers of 37): "
               f"{self.exact.percentage:.4f}% — {'inside' if inside else 'outside'} the interval")
        yield (f"Exact expected profit of a session: {exact_money(c, self.exact.expected_profit)} "
               f"over {self.exact.expected_bets:.2f} bets on average ({self.exact.states} session states)")

    def text_lines(self):
        yield from self.estimate_lines()
        yield from self.exact_lines()


def amounts_line(args, *, base_unit: bool = True) -> str:
    c = args.currency
    parts = [f"base unit {stake_money(c, args.base_unit)}"] if base_unit else []
    parts += [f"initial balance {money(c, args.initial_balance)}", f"goal {money(c, args.goal)}",
              f"loss limit {money(c, args.max_loss)}"]
    return ", ".join(parts)


def exact_figures(args, base_unit, stop: int, progress: Progress, label: str = "exact",
                  **limits) -> tuple[ExactOdds | None, str | None]:
    """The exact odds, or None and why they were not computed."""
    def report(solved: int, estimated: int) -> None:
        progress.show(f"{label}: {solved:,} of about {estimated:,} session states solved")

    try:
        odds = session_odds(base_unit, args.initial_balance, args.goal, args.max_loss, stop, progress=report,
                            **limits)
    except TooManyStates as error:
        return None, str(error)
    except ValueError as error:  # a session that need not end
        return None, str(error)
    finally:
        progress.finish()
    return ExactOdds(percentage=float(odds.success_percent), probability=odds.success,
                     expected_profit=odds.expected_profit, expected_bets=float(odds.expected_spins),
                     states=odds.states), None


def run(args) -> int:
    options.check_amounts(args)
    progress = progress_for(args)
    modules = host_session.load_modules()
    ascendra = modules["Ascendra"]
    with host_session.data_folder(args.appdata) as form:
        option, stop = options.form_choice(form.saved_form() if args.appdata else None, args, form.path)
        form.save(option, stop)
        say(args, f"Amounts: {amounts_line(args)}; the session stops after {wins_in_a_row(stop)}")
        note = options.staking_note(args.currency, args.base_unit)
        if note:
            say(args, f"  ({note})")
        if args.seed is not None:
            modules["Quotalis"].seed(args.seed)

        tally = host_session.SessionTally(ascendra.Ascendra_Simulator, REPETITION, on_session=lambda done: (
            progress.show(f"simulating: {done:,} of {REPETITION:,} sessions")))
        rebind = {"time": host_session.HostClock(form, pace=0)}
        if progress.enabled:
            rebind["Ascendra_Simulator"] = tally
        with host_session.rebound(ascendra, **rebind), module_output(args):
            percentage = ascendra.Ascendra_Percentage(args.base_unit, args.initial_balance, args.goal,
                                                      args.max_loss, False)
        progress.finish()
    successes = round(percentage * REPETITION / 100)
    low, high = wilson_interval(successes, REPETITION)
    result = OddsResult(base_unit=args.base_unit, initial_balance=args.initial_balance, goal=args.goal,
                        max_loss=args.max_loss, stop=stop, sessions=REPETITION, percentage=percentage,
                        successes=successes, interval=[100 * low, 100 * high], exact=None, exact_not_computed=None,
                        unreachable=unreachable(args.base_unit, args.initial_balance, args.goal, args.max_loss,
                                                stop, args.currency),
                        currency=args.currency)
    if not args.json:
        # The estimate is worth having even when the exact walk is refused.
        for line in result.estimate_lines():
            print(line, flush=True)
    result.exact, result.exact_not_computed = exact_figures(args, args.base_unit, stop, progress)
    if args.json:
        return emit(result, args)
    for line in result.exact_lines():
        print(line, flush=True)
    return result.exit_code()
