"""The one verdict on played sessions or seasons against the exact figures:
which figure is furthest off, whether all lie within 4 standard errors, and
the words every check prints for it."""

import math
import types

import pytest

from ascendra_tools.cli.commands import odds
from ascendra_tools.exact.rules import OUTCOME_WORDS
from ascendra_tools.exact.statistics import SMALLEST_SAMPLE, Verdict, verdict, verdict_text


@pytest.mark.parametrize(
    "gaps, samples, expected",
    [
        ([("a", 0.1, 0.1), ("b", -0.3, 0.1)], 100, Verdict(True, "b", pytest.approx(3.0))),
        ([("a", 0.1, 0.1), ("b", 0.5, 0.1)], 100, Verdict(False, "b", pytest.approx(5.0))),
        ([("a", 0.5, 0.1)], SMALLEST_SAMPLE - 1, Verdict(None, None, None)),  # too few to judge
        ([], 100, Verdict(None, None, None)),  # nothing to judge
        # A gap where none can be is off without end; a float's rounding of none is no gap.
        ([("a", 0.1, 0.1), ("b", 0.01, 0.0)], 100, Verdict(False, "b", math.inf)),
        ([("a", 0.1, 0.1), ("b", 3e-15, 0.0)], 100, Verdict(True, "a", pytest.approx(1.0))),
    ],
)
def test_the_verdict_names_the_figure_furthest_off(gaps, samples, expected):
    assert verdict(gaps, samples) == expected


@pytest.mark.parametrize(
    "judged, text",
    [
        (Verdict(True, "p_ruin", 1.234), "all within 4 standard errors (furthest: p_ruin, 1.23 standard errors)"),
        (Verdict(False, "Won", math.inf), "NOT all within 4 standard errors (furthest: Won, inf standard errors)"),
    ],
)
def test_the_verdict_in_words(judged, text):
    assert verdict_text(judged) == text


def test_the_live_check_takes_a_rounding_of_no_spread_for_no_gap(monkeypatch):
    # Every session wins the same profit: no spread, and the mean of the played
    # profits differs from the exact one only in the double's last bits.
    initial, profit = 100.0, 0.3
    sessions = SMALLEST_SAMPLE
    played = [types.SimpleNamespace(outcome="Won", final_balance=initial + profit, reached=True)] * sessions
    assert sum(s.final_balance - initial for s in played) / sessions != profit
    monkeypatch.setattr(odds.followed, "live_sessions", lambda *args, **kwargs: played)
    args = types.SimpleNamespace(
        check=sessions,
        seed=1,
        base_unit=1,
        initial_balance=initial,
        goal=profit,
        max_loss=10,
        max_stake=500,
        la_partage=False,
        wheel=types.SimpleNamespace(zeros=1),
        currency="$",
    )
    figures = types.SimpleNamespace(
        outcomes={word: float(word == "Won") for word in OUTCOME_WORDS},
        bounds={},
        expected_profit=profit,
        sd_profit=0.0,
    )
    progress = types.SimpleNamespace(show=lambda text: None, finish=lambda: None)
    check = odds.live_check(args, 5, progress, None, figures)
    assert (check.within, check.worst, check.worst_standard_errors) == (True, "Won", 0.0)
