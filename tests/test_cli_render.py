"""The renderer's figures: a probability that is not 0 never reads as 0, and
a bound is shown rounded up, or not at all when it says nothing."""

import pytest

from ascendra_tools.cli.render import percent, shown_percent


@pytest.mark.parametrize(
    "value, text",
    [(0.0, "0.0000%"), (3e-7, "< 0.0001%"), (51.99813, "51.9981%"), (99.99999, "> 99.9999%"), (100.0, "100.0000%")],
)
def test_a_probability_in_percent(value, text):
    assert percent(value) == text


@pytest.mark.parametrize(
    "bounds, text",
    [
        ({"p": 0.486487}, "below 48.7%"),  # rounded up, never below the true figure
        ({"p": 2.1e-17}, "below 2.1e-15%"),
        ({"p": 1.0}, "not known"),  # a bound of 100% or more says nothing
        ({"p": 1.3}, "not known"),
        ({}, "not known"),
    ],
)
def test_a_figure_known_only_by_its_bound(bounds, text):
    assert shown_percent(None, bounds, "p", scale=100) == text
