"""The renderer's figures, each rule written once for every command: a
probability that is not 0 never reads as 0, an exact figure keeps the digits
it is known to, and a bound is shown rounded outwards, or not at all when it
says nothing. And the JSON answer: one object of every section's fields, no
key held by two sections."""

import dataclasses
import itertools
from types import SimpleNamespace

import pytest

from ascendra_tools.cli import outputs, render
from ascendra_tools.cli.commands import COMMANDS, command_module
from ascendra_tools.cli.render import (
    Note,
    count,
    exact_percent,
    interval_text,
    money,
    money4,
    money_between,
    percent,
    percent_between,
    points,
    possible,
    shown,
    shown_money,
    shown_percent,
    size_cell,
)


@pytest.mark.parametrize(
    "value, places, sign, text",
    [
        (0.0, 4, True, "0.0000%"),
        (3e-7, 4, True, "< 0.0001%"),
        (51.99813, 4, True, "51.9981%"),
        (99.99999, 4, True, "> 99.9999%"),
        (100.0, 4, True, "100.0000%"),
        (0.003, 2, True, "< 0.01%"),  # a share of played sessions is known only to its places
        (0.003, 2, False, "<0.01"),  # a table's cell
        (99.996, 2, False, ">99.99"),
        (61.4, 0, True, "61%"),
    ],
)
def test_an_estimate_in_percent(value, places, sign, text):
    assert percent(value, places, sign=sign) == text


@pytest.mark.parametrize(
    "value, places, text",
    [
        (0.0, 4, "0.0000%"),
        (1.911e-29, 4, "1.911e-29%"),  # exact to 1e-9 relative: its digits, not "< 0.0001%"
        (3.2e-7, 4, "3.200e-07%"),  # the trailing zeros are digits it is known to
        (0.0002254, 4, "0.0002254%"),
        (0.005, 4, "0.005000%"),  # four places would keep one digit of it
        (0.01, 4, "0.0100%"),
        (51.99813, 4, "51.9981%"),
        (-2.7027027, 4, "-2.7027%"),  # a house edge
        (99.99999, 4, "> 99.9999%"),  # how far short of 100 is not known to 1e-9 relative
        (100 * (1 - 1e-9), 4, "> 99.9999%"),
        (100.0, 4, "100.0000%"),
        (0.87, 2, "0.87%"),
        (0.004, 2, "0.004000%"),
        (99.996, 2, "> 99.99%"),
    ],
)
def test_an_exact_probability_in_percent(value, places, text):
    assert exact_percent(value, places) == text


@pytest.mark.parametrize(
    "complement, bounds, text",
    [
        (7.954e-23, {}, "> 99.9999%"),  # 1 - 8e-23 is 1.0 as a double: short of 100 all the same
        (None, {"p_loss_floor": 3.58e-297}, "> 99.9999%"),  # known only to be below a bound: it may happen
        (0.0, {}, "100.0000%"),  # the complement is impossible: certain
    ],
)
def test_a_probability_a_double_holds_as_1_is_short_of_100_while_its_complement_may_happen(complement, bounds, text):
    short = possible(complement, bounds, "p_loss_floor")
    assert shown_percent(1.0, {}, "p_stop_reached", 100, short=short) == text
    assert exact_percent(99.99999, short=short) == "> 99.9999%" and exact_percent(51.2, short=short) == "51.2000%"


def test_an_exact_probability_in_a_cell():
    assert [exact_percent(v, 2, sign=False) for v in (30.7166, 2e-12, 99.999)] == ["30.72", "2.000e-12", ">99.99"]


@pytest.mark.parametrize(
    "text, expected",
    [
        (money4("$", -0.13514), "-$0.1351"),
        (money4("$", 1.234e-7), "$1.234e-07"),  # never "$0.0000" for an amount that is not 0
        (money4("$", -0.0), "$0.0000"),
        (money4("€", 1234.5), "€1,234.5000"),
        (money("$", -10), "-$10.00"),
        (count(1947368386), "1,947,368,386.00"),
        (count(0.004), "0.004000"),
        (count(0.0), "0.00"),
        (points(0.00003), "< 0.0001"),  # a difference cancels digits: never past its places
        (points(-1.23456), "1.2346"),
        (points(0.0, 2), "0.00"),
    ],
)
def test_amounts_counts_and_points(text, expected):
    assert text == expected


@pytest.mark.parametrize(
    "bounds, text",
    [
        ({"p": 0.486487}, "below 48.7%"),  # rounded up, never below the true figure
        ({"p": 2.1e-17}, "below 2.1e-15%"),
        ({"p": 1e-300}, "below 1e-298%"),  # below what a double holds
        ({"p": 1.0}, "not known"),  # a bound of 100% or more says nothing
        ({"p": 1.3}, "not known"),
        ({}, "not known"),
    ],
)
def test_a_probability_known_only_by_its_bound(bounds, text):
    assert shown_percent(None, bounds, "p", scale=100) == text


@pytest.mark.parametrize(
    "text, expected",
    [
        (shown_percent(1.911e-31, {}, "p", 100), "1.911e-29%"),
        (shown(292.1, {}, "n"), "292.10"),
        (shown(None, {"n": 2.0512}, "n"), "below 2.06"),
        (shown(2.5, {}, "n", ".1f"), "2.5"),
        (shown_money("$", -84.06524, {}, "x"), "-$84.0652"),
        (shown_money("$", None, {"x": 0.0555555}, "x"), "at most $0.05556 in size"),
        (shown_money("$", None, {}, "x"), "not known"),
        (size_cell(None, {"x": 0.0555555}, "x", str, "$"), "±$0.0556"),  # a table's cell
        (size_cell(None, {}, "x", str), "?"),
        (size_cell(1.5, {}, "x", lambda v: money4("$", v)), "$1.5000"),
    ],
)
def test_a_figure_or_its_bound(text, expected):
    assert text == expected


@pytest.mark.parametrize(
    "value, bound, text",
    [
        (0.25, None, "25.0000%"),
        (0.0, None, "0.0000%"),
        (3.2e-9, None, "3.200e-07%"),  # tiny: significant digits, never 0.0000%
        (1 - 1e-9, None, "> 99.9999%"),
        (None, [0.0, 2e-11], "below 2e-09%"),
        (None, [0.1, 0.2], "between 10% and 20%"),
        (None, [0.123456, 0.123457], "between 12.3% and 12.4%"),  # rounded outwards
        (None, [0.0, 1.0], "not known"),
        (None, None, "not known"),
    ],
)
def test_a_probability_or_the_range_it_lies_in(value, bound, text):
    assert percent_between(value, bound) == text


@pytest.mark.parametrize(
    "value, bound, form, text",
    [
        (-12.5, None, money, "-$12.50"),
        (None, [-12.345, 7.891], money, "between -$12.35 and $7.90"),  # rounded outwards
        (None, [10.29, 12.34], money, "between $10.29 and $12.34"),  # whole cents stay (0.29 x 100 < 29)
        (None, [0.12344, 0.12346], money4, "between $0.1234 and $0.1235"),
        (None, None, money, "not known"),
    ],
)
def test_an_amount_or_the_range_it_lies_in(value, bound, form, text):
    assert money_between("$", value, bound, form) == text


@pytest.mark.parametrize(
    "low, high, places, compact, text",
    [
        (0.0018, 0.06, 2, False, "0.0018% to 0.06%"),  # a small bound keeps two digits
        (0.0018, 0.0566, 4, False, "0.0018% to 0.0566%"),
        (95.0, 99.998, 2, False, "95.00% to 99.9980%"),  # as does one just short of 100
        (47.89, 49.85, 2, True, "47.89–49.85%"),
    ],
)
def test_an_interval(low, high, places, compact, text):
    assert interval_text(low, high, places, compact=compact) == text


# -- the JSON answer ------------------------------------------------------------------


def command_sections(name):
    """The section classes of a command: those its module defines and those
    it takes by name from the renderer and `outputs`. (The report's parts
    reach its JSON answer only inside its own section, each under its name.)"""
    module = command_module(name)
    return {
        value
        for value in vars(module).values()
        if isinstance(value, type)
        and issubclass(value, render.Section)
        and value is not render.Section
        and value.__module__ in {module.__name__, render.__name__, outputs.__name__}
    }


def json_keys(section):
    return {field.name for field in dataclasses.fields(section) if field.metadata.get("json", True)}


@pytest.mark.parametrize("name", COMMANDS)
def test_no_two_sections_of_a_command_share_a_json_key(name):
    sections = sorted(command_sections(name), key=lambda section: section.__name__)
    assert sections and all(dataclasses.is_dataclass(section) for section in sections)
    shared = {
        (first.__name__, second.__name__): json_keys(first) & json_keys(second)
        for first, second in itertools.combinations(sections, 2)
    }
    assert {pair: keys for pair, keys in shared.items() if keys} == {}


@dataclasses.dataclass
class Seeded(render.Section):
    seed: int
    line: str = dataclasses.field(default="", metadata=render.text_only())

    def text_lines(self):
        yield f"seed {self.seed}"


@dataclasses.dataclass
class Reseeded(Seeded):
    pass


def test_a_key_two_sections_share_is_refused_not_overwritten(capsys):
    # The same key in a later section would silently replace the first one's value.
    with pytest.raises(RuntimeError, match=r"^Reseeded repeats the JSON keys \['seed'\] of an earlier section$"):
        render.render([Seeded(1, line="first"), Reseeded(2, line="second")], SimpleNamespace(json=True))
    assert capsys.readouterr().out == ""
    # Text-only fields are no keys, and the text merges nothing.
    assert render.render([Seeded(1), Note("one"), Note("two")], SimpleNamespace(json=True)) == 0
    assert render.render([Seeded(1), Reseeded(2)], SimpleNamespace(json=False)) == 0
    assert capsys.readouterr().out == '{"seed": 1}\nseed 1\nseed 2\n'
