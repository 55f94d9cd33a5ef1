"""Sessions played by the module, on the simulator and on the virtual
table, fall within four standard errors of the exact figures: the live odds,
the sweep's estimates where no walk is made, and the simulator's followed
sessions."""

import math
import types

import pytest
import Quotalis

from ascendra_tools.cli.commands.sweep import LIVE_SESSIONS, live_estimate, simulated_estimate
from ascendra_tools.exact import OUTCOME_WORDS, Wheel, distribution, live_odds, sweep_cells
from ascendra_tools.exact.statistics import within
from ascendra_tools.host import followed
from ascendra_tools.host import session as host_session


@pytest.fixture
def modules(Ascendra):
    return host_session.load_modules()


@pytest.mark.parametrize(
    "amounts, stop, max_stake, la_partage, zeros",
    [
        ((1, 100, 5, 20), 4, 4, False, 2),  # double zero; the table limit cuts the fourth win's stake
        ((1, 60, 3, 10), 3, 100, True, 1),  # a zero returns half the stake
        ((0.5, 50, 2, 7.5), 5, 4, True, 2),  # half back on 0, not on 00
        ((0.37, 40.0, 1.5, 9.25), 4, 500, False, 1),
    ],
)
def test_live_sessions_on_the_virtual_table_fall_within_four_standard_errors(
    modules, amounts, stop, max_stake, la_partage, zeros
):
    n = 3000
    table = followed.LiveTable(max_stake=max_stake, la_partage=la_partage, zeros=zeros)
    played = followed.live_sessions(modules, table, amounts, stop, n, seed=20261224)
    odds = live_odds(*amounts, stop, max_stake=max_stake, wheel=Wheel(zeros=zeros, la_partage=la_partage))
    for word in OUTCOME_WORDS:
        p = odds.outcomes[word]
        share = sum(s.outcome == word for s in played) / n
        if p is None:  # only a bound, far below what these sessions can see
            assert share == 0 and odds.bounds[word] < 1e-9, (word, share, odds.bounds)
            continue
        assert within(share, p, math.sqrt(p * (1 - p) / n)), (word, share, p)
    mean = sum(s.final_balance - amounts[1] for s in played) / n
    assert within(mean, odds.expected_profit, odds.sd_profit / math.sqrt(n))
    success = sum(s.reached for s in played) / n
    p = odds.percentage / 100
    assert within(success, p, math.sqrt(p * (1 - p) / n))


@pytest.mark.parametrize(
    "amounts, stop", [((1, 100, 10, 50), 4), ((0.37, 100.0, 2.5, 15.25), 3), ((0.125, 20.456, 0.5, 3.0), 5)]
)
def test_the_sweeps_estimates_fall_within_four_standard_errors(modules, amounts, stop):
    base_unit, initial_balance, goal, max_loss = amounts
    args = types.SimpleNamespace(initial_balance=initial_balance, goal=goal, max_loss=max_loss, seed=77)
    with host_session.data_folder(None) as form:
        # A budget too small for any walk: every cell is estimated by the module's own sessions.
        (cell,) = sweep_cells(
            [base_unit],
            [stop],
            initial_balance,
            goal,
            max_loss,
            byte_budget=1,
            estimate=simulated_estimate(modules, form, args),
        )
    assert not cell.exact
    d = distribution(*amounts, stop)
    n = 10000
    for estimate, p in ((cell.percentage / 100, d.p_success), (cell.p_profit, d.p_profit)):
        assert within(estimate, p, math.sqrt(p * (1 - p) / n)), (estimate, p)
    assert within(cell.expected_profit, d.expected_profit, d.sd_profit / math.sqrt(n))


@pytest.mark.parametrize(
    "amounts, stop, max_stake, zeros, la_partage",
    [
        ((1, 100, 10, 50), 4, 500, 1, False),
        ((2, 100, 10, 40), 5, 20, 1, True),  # the table limit ends some runs, a zero gives half back
        ((0.5, 50.0, 2.5, 20.0), 3, 500, 2, False),
    ],
)
def test_the_live_sweeps_estimates_fall_within_four_standard_errors(
    modules, amounts, stop, max_stake, zeros, la_partage
):
    base_unit, initial_balance, goal, max_loss = amounts
    args = types.SimpleNamespace(
        initial_balance=initial_balance,
        goal=goal,
        max_loss=max_loss,
        seed=78,
        max_stake=max_stake,
        la_partage=la_partage,
        wheel=Wheel(zeros=zeros),
        currency="$",
    )
    wheel = Wheel(zeros=zeros, la_partage=la_partage)
    # A budget too small for any walk: the cell is estimated by live sessions on the virtual table.
    (cell,) = sweep_cells(
        [base_unit],
        [stop],
        initial_balance,
        goal,
        max_loss,
        max_stake=max_stake,
        live=True,
        wheel=wheel,
        byte_budget=1,
        estimate=live_estimate(modules, args),
    )
    assert not cell.exact
    odds = live_odds(*amounts, stop, max_stake=max_stake, wheel=wheel)
    n = LIVE_SESSIONS
    p = odds.percentage / 100
    assert within(cell.percentage / 100, p, math.sqrt(p * (1 - p) / n)), (cell.percentage, p)
    p = odds.p_profit
    assert within(cell.p_profit, p, math.sqrt(p * (1 - p) / n)), (cell.p_profit, p)
    assert within(cell.expected_profit, odds.expected_profit, odds.sd_profit / math.sqrt(n))


def test_the_simulators_followed_sessions_agree_with_the_module(modules):
    Quotalis.seed(3)
    with (
        followed.followed_simulator(modules, 0.37, 100.0, 2.5) as follower,
        host_session.rebound(modules["Ascendra"], stop=4),
    ):
        answers = [modules["Ascendra"].Ascendra_Simulator(0.37, 100.0, 2.5, 15.25) for _ in range(500)]
    assert follower.finals.answers == answers
    assert all(balance >= 100.0 - 15.25 for balance in follower.finals.balances)
