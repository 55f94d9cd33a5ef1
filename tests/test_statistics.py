"""The tests' yardsticks of chance: the two-sided binomial p-value."""

import pytest

from ascendra_tools.exact.statistics import binomial_p_value


@pytest.mark.parametrize(
    "successes, trials, p, expected",
    [
        (0, 2, 0.5, 0.5),  # P(0) + P(2)
        (1, 2, 0.5, 1.0),
        (3, 3, 0.5, 0.25),  # P(0) + P(3)
        (0, 4, 0.1, 1.0),  # the most likely count
        (4, 4, 0.1, 0.0001),  # no other count is as unlikely as P(4)
    ],
)
def test_binomial_p_value(successes, trials, p, expected):
    assert binomial_p_value(successes, trials, p) == pytest.approx(expected)
