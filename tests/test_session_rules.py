"""The session's rules where they meet extreme settings: stakes by their
closed form (checked against doubling and rounding step by step), a stop
count in the billions answered without building its run, and what arithmetic
alone proves of a session's final balance (checked against every state a
session can reach, enumerated here with the module's own operations)."""

from fractions import Fraction

import _ascendra_engine as _engine
import pytest

from ascendra_tools.exact import Wheel, distribution, live_odds
from ascendra_tools.exact.arithmetic import final_balance_range, goal_by_arithmetic
from ascendra_tools.exact.rules import Stakes, goal_reason, run_winnings, table_reason


@pytest.mark.parametrize("base_unit", [0.1, 0.125, 0.37, 0.01, 5, 123456.78, 2.0**45 + 0.5, 1e300, -0.3])
def test_a_stake_is_the_first_one_doubled_exactly(base_unit):
    stakes, stake = Stakes(base_unit), round(base_unit, 2)
    for wins in range(1100):  # past the largest double for every float here
        assert stakes[wins] == stake, wins
        stake = round(2 * stake, 2)


@pytest.mark.parametrize("stop", [10**9, 10**18])
def test_a_stop_count_in_the_billions_is_answered_from_its_first_stakes(stop):
    assert Stakes(5).first_above(500, stop) == 7 and Stakes(0.01).first_above(2**46, stop) == 53
    assert table_reason(5, stop, 500) == "the stake 640 after 7 wins is above the table limit 500"
    assert table_reason(0.5, stop, None) is None
    assert run_winnings(0.5, stop, 2**46) is None and goal_reason(0.1, 10, stop) is None
    assert goal_by_arithmetic(0.1, 100, 10, 50, stop) is None  # a full run reaches any goal


def test_a_short_run_keeps_its_winnings_and_reasons():
    assert run_winnings(1, 3, 10) == 7 and run_winnings(0.125, 3, 10) == 0.84 and run_winnings(1, 3, 7) is None
    assert goal_reason(1, 10, 3) == "the goal 10 is above what 3 wins in a row bring, 7"
    assert table_reason(100, 5, 500) == "the stake 800 after 3 wins is above the table limit 500"
    assert table_reason(20, 3, 500, 10) == "the first stake 20 is more than the loss limit 10: no bet is placed"


# -- what arithmetic proves, against every reachable state ---------------------------------------


def reachable_finals(base_unit, initial, max_loss, stop, *, live, la_partage=False, max_stake=None):
    """Every final balance a session can end at, by walking every state it
    can reach with the module's own operations on the amounts as given."""
    if live:
        initial, max_loss = round(initial, 2), round(max_loss, 2)
    floor = initial - max_loss
    first = round(base_unit, 2)
    seen, finals, todo = set(), set(), [(initial, 0, first)]
    while todo:
        state = todo.pop()
        if state in seen:
            continue
        seen.add(state)
        balance, wins, stake = state
        if not (balance >= floor + stake and wins < stop and (max_stake is None or stake <= max_stake)):
            finals.add(balance)
            continue
        placed = round(balance - stake, 2) if live else balance - stake
        todo.append((placed, 0, first))
        todo.append((round(placed + 2 * stake, 2), wins + 1, round(2 * stake, 2)))
        if la_partage:
            todo.append((placed + round(stake / 2, 2), 0, first))
        assert len(seen) < 200_000, "a setting too large to enumerate"
    return finals


RANGE_CASES = [
    # base unit, initial balance, loss limit, stop, rules
    ((1, 10, 6, 3), {"live": False}),  # ints: exact
    ((0.25, 5.5, 4.0, 3), {"live": False}),  # quarters: exact
    ((0.1, 3.0, 2.0, 3), {"live": False}),  # tenths drift off the cents between wins
    ((0.05, 0.3, 0.45, 3), {"live": False}),  # a floor below zero, a win that rounds to -0.0
    ((0.07, 1.234, 0.9, 4), {"live": False}),  # an initial balance off the cents
    ((0.125, 2.0, 1.5, 3), {"live": False}),  # stakes rounded to 0.12
    ((0.1, 3.0, 2.0, 4), {"live": True}),
    ((0.37, 5.555, 3.3, 3), {"live": True, "max_stake": 1}),
    ((0.05, 1.0, 0.6, 2), {"live": True, "la_partage": True}),  # a zero after one win lifts nothing
    ((1, 12, 8, 5), {"live": True, "la_partage": True, "max_stake": 2}),  # nor does the limit let a third stake
]


@pytest.mark.parametrize("amounts, rules", RANGE_CASES)
def test_every_reachable_final_balance_lies_in_the_proven_range(amounts, rules):
    lowest, highest = final_balance_range(*amounts, **rules)
    finals = [Fraction(x) for x in reachable_finals(*amounts, **rules)]
    assert highest is not None and lowest <= min(finals) and max(finals) <= highest
    if all(isinstance(a, int) for a in amounts) and not rules.get("la_partage"):
        assert max(finals) == highest  # exact books: the bound is a full run from the start


def test_a_climbing_zero_or_amounts_near_the_limit_prove_no_upper_bound():
    # A zero after two wins lifts the run's start: no balance is out of reach.
    assert final_balance_range(1, 12, 8, 5, live=True, la_partage=True)[1] is None
    assert goal_by_arithmetic(1, 12, 10**6, 8, 5, live=True, la_partage=True) is None
    # Floats near 2**46 round by more than a cent: nothing is claimed.
    assert final_balance_range(0.01, 2.0**45, 2.0**45, 3)[1] is None


@pytest.mark.parametrize(
    "amounts, rules, settled",
    [
        ((5, 100, 100_000, 50, 3), {}, 0),  # 3 wins from 5 make 35
        ((0.1, 1_000_000, 10, 1_000_000, 3), {}, 0),  # floats: 0.70 plus their roundings
        ((0.1, 1_000_000, 10, 1_000_000, 3), {"live": True, "max_stake": 500}, 0),
        ((2, 10, -100, 30, 4), {}, 1),  # every session ends above the goal
        ((1, 10, -5, 5, 3), {"live": True, "max_stake": 500}, 1),  # the floor is the goal: reached for certain
        ((0.1, 100, 0.7, 50, 3), {}, None),  # a full run reaches it
        ((1, 10, 7, 5, 3), {}, None),
    ],
)
def test_a_goal_that_arithmetic_settles(amounts, rules, settled):
    assert goal_by_arithmetic(*amounts, **rules) == settled


# -- the engine's figures --------------------------------------------------------------------------


def raw_walk(base_unit, initial, goal, max_loss, stop, *, live, wheel, max_stake):
    """The engine alone, with nothing settled for it."""
    return _engine.walk(
        base_unit, initial, goal, max_loss, stop, live, float(wheel.p_win), float(wheel.p_zero_back), max_stake,
        512 << 20, 1e-9, 300_000_000, None, 1.0, False,
    )  # fmt: skip


@pytest.mark.parametrize(
    "amounts, live, max_stake, wheel",
    [
        ((0.05, 1000, 25, 500, 8), False, None, Wheel()),  # a full run wins 12.75; mass dropped below 1e-300
        ((0.1, 300, 2, 300, 4), False, None, Wheel()),
        ((0.1, 1000, 10, 1000, 3), True, 500, Wheel()),  # live: the floor lies past 1e-300 too
        ((0.1, 1000, 10, 1000, 2), True, 500, Wheel(la_partage=True)),  # a zero after one win returns to the start
    ],
)
def test_a_goal_out_of_reach_is_exactly_0_where_the_walk_alone_gives_a_bound(amounts, live, max_stake, wheel):
    alone = raw_walk(*amounts, live=live, max_stake=max_stake, wheel=wheel)
    assert alone["p_success"] is None and alone["bounds"]["p_success"] > 0
    if live:
        odds = live_odds(*amounts, max_stake=max_stake, wheel=wheel)
        assert odds.percentage == 0 and "percentage" not in odds.bounds
    else:
        d = distribution(*amounts)
        assert d.percentage == d.p_success == 0 and "percentage" not in d.bounds and "p_success" not in d.bounds
        # The other figures are the walk's own.
        assert d.p_profit == alone["p_profit"] and d.expected_bets == alone["expected_bets"]


def test_a_settled_p_success_is_0_or_1():
    with pytest.raises(ValueError, match="0 or 1"):
        _engine.walk(1, 10, 1, 5, 2, False, 18 / 37, 0.0, None, 1 << 20, 1e-9, 10**7, None, 1.0, False, 0.5)
