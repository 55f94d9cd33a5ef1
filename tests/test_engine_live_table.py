"""The exact figures against played sessions, within 4 standard errors: live
sessions on the virtual table (each outcome word's share and the mean
profit) and the module's own simulator (the share of successes)."""

import math

import pytest
import Rotavia
from live_fakes import TABLE, live, play  # noqa: F401

from ascendra_tools.exact import OUTCOME_WORDS, Wheel, distribution, live_odds

SESSIONS = 1500


@pytest.mark.parametrize(
    "base_unit, initial_balance, goal, max_loss, stop, max_stake, la_partage",
    [
        (1, 100, 5, 20, 4, 4, False),  # the table limit cuts the fourth win's stake of 8
        (1, 60, 3, 10, 3, 100, True),  # a zero returns half the stake
        (0.5, 50, 2, 7.5, 5, 4, True),
    ],
)
def test_played_sessions_fall_within_four_standard_errors(
    live, Ascendra, base_unit, initial_balance, goal, max_loss, stop, max_stake, la_partage
):
    odds = live_odds(
        base_unit, initial_balance, goal, max_loss, stop, max_stake=max_stake, wheel=Wheel(la_partage=la_partage)
    )
    counts = dict.fromkeys(OUTCOME_WORDS, 0)
    profit = 0.0
    for seed in range(SESSIONS):
        table = Rotavia.reset(
            seed=seed, max_stake=max_stake, la_partage=[TABLE] if la_partage else [], balance=initial_balance
        )
        play(
            Ascendra,
            base_unit=base_unit,
            initial_balance=initial_balance,
            goal=goal,
            max_loss=max_loss,
            number=("red", stop),
            live_stats=False,
        )
        record = table.saved_data[-1]
        counts[record[7]] += 1
        profit += record[6] - initial_balance
    for word in OUTCOME_WORDS:
        p = odds.outcomes[word]
        if p is None:  # known only below a bound too small for these sessions to see
            assert counts[word] == 0 and odds.bounds[word] < 1e-9
            continue
        error = math.sqrt(p * (1 - p) / SESSIONS)
        assert abs(counts[word] / SESSIONS - p) <= 4 * error + 1e-12, (word, counts, odds.outcomes)
    assert abs(profit / SESSIONS - odds.expected_profit) <= 4 * odds.sd_profit / math.sqrt(SESSIONS)
    assert sum(p or 0 for p in odds.outcomes.values()) == pytest.approx(1, abs=1e-12)


@pytest.mark.parametrize(
    "amounts, stop",
    [
        ((1, 100, 10, 50), 4),
        ((0.37, 100.0, 2.5, 15.25), 3),  # float amounts, rounded after every win
        ((0.125, 20.456, 0.5, 3.0), 5),
    ],
)
def test_simulated_sessions_fall_within_four_standard_errors(Ascendra, amounts, stop):
    import Quotalis

    sessions = 4000
    Quotalis.seed(20261224)
    Ascendra.Quotalis = Quotalis
    Ascendra.stop = stop
    successes = sum(Ascendra.Ascendra_Simulator(*amounts) == "yes" for _ in range(sessions))
    p = distribution(*amounts, stop).p_success
    assert abs(successes / sessions - p) <= 4 * math.sqrt(p * (1 - p) / sessions) + 1e-12
