"""The exact odds of a simulated session, by both walks of the oracle:
hand-worked cases, every path of the real simulator on a scripted wheel,
weighted by its probability, and the two walks against each other."""

from fractions import Fraction
from types import SimpleNamespace

import pytest
from exact_odds import WHEEL_WIN, TooManyStates, session_law, session_odds

W = WHEEL_WIN  # 18/37
L = 1 - W


@pytest.mark.parametrize(
    "amounts, stop, success, profit, bets",
    [
        # One bet and no more: a loss leaves 9, which cannot cover another stake.
        ((1, 10, 1, 1), 1, W, W - L, 1),
        # Up to three tries for one win; a win on the second try only breaks even.
        ((1, 100, 1, 3), 1, W, W * 1 + L * W * 0 + L * L * W * -1 + L**3 * -3, 1 + L + L * L),
        ((1, 100, 0, 3), 1, W + L * W, W * 1 + L * W * 0 + L * L * W * -1 + L**3 * -3, 1 + L + L * L),
        # Two wins in a row need two bets; either loss ends the session 1 down.
        ((1, 10, 3, 1), 2, W * W, W * W * 3 + W * L * -1 + L * -1, 1 + W),
        # No bet at all: stop-wins count 0, or a loss limit below the stake.
        ((1, 100, 0, 50), 0, 1, 0, 0),
        ((1, 100, 1, 50), 0, 0, 0, 0),
        ((5, 100, 0, 4), 3, 1, 0, 0),
        # The stake is round(0.125, 2) = 0.12 (an exact tie goes to the even digit); the
        # loss limit covers it exactly once, and a win is booked rounded: 1.12.
        ((0.125, 1.0, 0.1, 0.12), 1, W, W * Fraction(1.12) + L * Fraction(1.0 - 0.12) - 1, 1),
    ],
)
def test_hand_worked_sessions(amounts, stop, success, profit, bets):
    odds = session_odds(*amounts, stop)
    assert (odds.success, odds.expected_profit, odds.expected_spins) == (success, profit, bets)
    assert law_figures(session_law(*amounts, stop), amounts) == (success, profit, bets)


def law_figures(law, amounts):
    """P(success), the expected profit and the expected bets, from the whole law."""
    _, initial, goal, _ = amounts
    return law.probability(lambda balance, wins: balance >= initial + goal), law.moments(initial)[0], law.expected_bets


def test_a_wheel_that_always_wins_ends_after_the_run():
    # Stakes 1, 2, 4: the run adds 7, and a goal of 7 is reached for certain.
    odds = session_odds(1, 100, 7, 50, 3, win=1)
    assert (odds.success, odds.expected_profit, odds.expected_spins) == (1, 7, 3)


class _Exhausted(Exception):
    pass


def simulator_success(ascendra, amounts, stop):
    """P("yes") of the module's own simulator: every win/loss sequence is
    played on a scripted wheel; a sequence that runs out before the session
    ends is extended both ways."""
    ascendra.stop = stop
    total = Fraction(0)
    pending = [()]
    while pending:
        outcomes = pending.pop()
        spun = iter(outcomes)

        def spin_wheel(spun=spun):
            try:
                return 7 if next(spun) else 30
            except StopIteration:
                raise _Exhausted from None

        ascendra.Quotalis = SimpleNamespace(spin_wheel=spin_wheel)
        try:
            answer = ascendra.Ascendra_Simulator(*amounts)
        except _Exhausted:
            pending += [outcomes + (True,), outcomes + (False,)]
            continue
        assert next(spun, None) is None, "the session ended before its scripted spins"
        if answer == "yes":
            wins = sum(outcomes)
            total += W**wins * L ** (len(outcomes) - wins)
    return total


@pytest.mark.parametrize(
    "amounts, stop",
    [
        ((1, 10, 2, 4), 3),
        ((1, 10.5, 1, 3), 3),  # an int stake on a float balance
        ((0.125, 2, 0.2, 0.5), 2),  # stake 0.12
        ((0.1, 1, 0.05, 0.35), 3),  # amounts with no exact binary value
        ((0.3, 10, 0.5, 3), 2),
        ((2.675, 20, 3, 8), 2),  # stake 2.67: rounded from the stored value
        ((1, 100, 0, 2), 1),
        # Float drift decides these: a loss is not rounded, so 0.3 - 0.1 - 0.1 - 0.1
        # is not 0.0, and the affordability test adds the stake to the floor.
        ((0.1, 0.3, 0, 0.3), 2),
        ((0.1, 2.2, 0, 0.3), 2),
    ],
)
def test_agrees_with_every_path_of_the_simulator(Ascendra, amounts, stop):
    exact = session_odds(*amounts, stop).success
    assert 0 < exact < 1
    assert simulator_success(Ascendra, amounts, stop) == exact == law_figures(session_law(*amounts, stop), amounts)[0]


@pytest.mark.parametrize(
    "amounts, stop, whole",
    [
        ((5, 100, 10, 50), 3, True),
        ((2, 300, 20, 300), 8, True),  # 150 runs to the floor, 151 final balances
        ((0.37, 100.0, 2.5, 15.25), 4, False),  # balances rounded to cents after each win
        ((0.125, 10.0, 0.5, 1.0), 3, False),
    ],
)
def test_the_two_walks_agree_and_the_law_pays_the_house_edge(amounts, stop, whole):
    law, odds = session_law(*amounts, stop), session_odds(*amounts, stop)
    assert sum(law.ends.values()) == 1
    assert law_figures(law, amounts) == (odds.success, odds.expected_profit, odds.expected_spins)
    if whole:  # every win pays exactly its stake: 1/37 of each unit wagered is lost
        assert law.moments(amounts[1])[0] == -law.expected_wagered / 37


def test_a_stake_that_rounds_to_nothing_is_refused():
    with pytest.raises(ValueError, match="need not end"):
        session_odds(0.004, 100, 1, 50, 3)


def test_the_state_limit_stops_the_walk():
    with pytest.raises(TooManyStates):
        session_odds(1, 100, 5, 50, 3, state_limit=20)


def test_the_state_limit_counts_every_state_once():
    states = session_odds(1, 100, 5, 50, 3).states
    assert session_odds(1, 100, 5, 50, 3, state_limit=states).states == states


@pytest.mark.parametrize(
    "amounts, budget, words",
    [
        # Known before the walk: the integers grow with the square of the bankroll in base units.
        ((1, 2000, 10, 2000, 3), 2**20, "needs about 8,004 states holding about "),
        # Rounding of float amounts makes many more states than estimated: found out while walking.
        ((0.37, 1000.0, 10, 1000.0, 3), 150 * 2**20, "needs more than "),
    ],
)
def test_the_memory_budget_stops_the_walk_and_says_what_it_needs(amounts, budget, words):
    with pytest.raises(TooManyStates, match=words) as refused:
        session_odds(*amounts, memory_budget=budget)
    assert refused.value.states > 0 and refused.value.memory > budget
    assert "more than the budget of" in str(refused.value)
