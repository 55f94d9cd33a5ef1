"""The leak helpers: they refuse objects whose leaks they could not see, and
see a leak of one reference or one small object per call."""

from decimal import Decimal

import pytest
from leak_check import ImmortalObjectError, assert_no_leaks, assert_raises_without_leaks, fresh


@pytest.mark.parametrize("immortal", ["casino", "x", "", 3, 256, -5, None, True, False, ()], ids=repr)
def test_an_immortal_argument_makes_the_helpers_refuse(immortal):
    calls = []
    with pytest.raises(ImmortalObjectError, match="immortal"):
        assert_no_leaks(lambda: calls.append(1), fresh("casino"), immortal)
    with pytest.raises(ImmortalObjectError, match="immortal"):
        assert_raises_without_leaks(lambda: calls.append(1), ValueError, immortal)
    assert calls == []  # refused before the first call


def test_a_call_with_nothing_tracked_is_refused():
    with pytest.raises(ImmortalObjectError, match="no objects to track"):
        assert_no_leaks(lambda: None)


@pytest.mark.parametrize(
    "value", ["casino", 300, 2**70, 0.5, ("red", 300), ["xy"], {"key": 1000}, Decimal("0.5")], ids=repr
)
def test_fresh_copies_are_equal_mortal_and_new(value):
    copy = fresh(value)
    assert copy == value and type(copy) is type(value) and copy is not value
    assert_no_leaks(lambda: len(str(copy)), copy, repeat=4, warmup=1)


@pytest.mark.parametrize("value", ["x", "", 3, None, True])
def test_fresh_refuses_values_without_a_mortal_copy(value):
    with pytest.raises(ImmortalObjectError):
        fresh(value)


def test_one_kept_reference_per_call_is_seen():
    kept = []
    argument = fresh("casino")
    with pytest.raises(AssertionError, match="reference counts changed"):
        assert_no_leaks(lambda: kept.append(argument), argument, repeat=2, warmup=0)
    kept.clear()
    with pytest.raises(AssertionError, match="reference counts changed"):
        assert_raises_without_leaks(lambda: kept.append(argument) or int("x"), ValueError, argument, repeat=2)


def test_a_kept_reference_to_a_new_result_is_seen():
    kept = []
    argument = fresh(300)

    def keeping():
        result = float(argument)
        kept.append(result)
        return result

    with pytest.raises(AssertionError, match="other references"):
        assert_no_leaks(keeping, argument, repeat=2, warmup=0, new_result=True)
    assert_no_leaks(lambda: float(argument), argument, repeat=2, warmup=0, new_result=True)


def test_one_small_object_per_call_is_seen_over_the_repeats():
    kept = []
    argument = fresh(300)
    # a float of 24 bytes (32 with its allocation) per call; the slack is per call and once
    with pytest.raises(AssertionError, match="memory grew"):
        assert_no_leaks(lambda: kept.append(float(argument) + len(kept)), argument, repeat=2000, warmup=0)
    kept.clear()
    assert_no_leaks(lambda: float(argument) + 1.5, argument, repeat=2000, warmup=0)
