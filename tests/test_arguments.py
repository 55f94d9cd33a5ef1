"""The calling conventions of the module's seven functions: which calls bind,
and the exact TypeError of each call that does not."""

import ctypes

import Ascendra
import pytest

PARAMETERS = {
    "send_email": [
        "casino",
        "table",
        "to_addr",
        "result",
        "currency",
        "base_unit",
        "initial_balance",
        "balance",
        "goal",
        "total_time",
        "strategy",
        "from_addr",
    ],
    "Ascendra_Strategy": [
        "casino",
        "table",
        "currency",
        "base_unit",
        "initial_balance",
        "goal",
        "max_loss",
        "number",
        "to_addr",
        "version",
        "liveStats",
    ],
    "Ascendra_Simulator": ["base_unit", "initial_balance", "goal", "max_loss"],
    "Ascendra_Percentage": ["base_unit", "initial_balance", "goal", "max_loss", "quiet"],
    "Ascendra_Optimal_Base_Unit": ["casino", "table", "currency", "initial_balance", "goal", "max_loss"],
}
EXACT = [name for name in PARAMETERS if name != "send_email"]


def call(name, *args, **kwargs):
    return getattr(Ascendra, name)(*args, **kwargs)


def type_error(name, *args, **kwargs):
    with pytest.raises(TypeError) as caught:
        call(name, *args, **kwargs)
    return str(caught.value)


@pytest.mark.parametrize("name", EXACT)
def test_exact_count_messages(name):
    n = len(PARAMETERS[name])
    assert type_error(name, *range(n + 1)) == f"{name}() takes exactly {n} positional arguments ({n + 1} given)"
    assert type_error(name, *range(n - 1)) == f"{name}() takes exactly {n} positional arguments ({n - 1} given)"
    assert type_error(name) == f"{name}() takes exactly {n} positional arguments (0 given)"


@pytest.mark.parametrize(
    "given, expected",
    [
        (10, "send_email() takes at least 11 positional arguments (10 given)"),
        (13, "send_email() takes at most 12 positional arguments (13 given)"),
        (0, "send_email() takes at least 11 positional arguments (0 given)"),
    ],
)
def test_send_email_count_messages(given, expected):
    assert type_error("send_email", *range(given)) == expected


@pytest.mark.parametrize("name", list(PARAMETERS))
def test_with_keywords_the_count_is_the_parameters_filled_before_the_first_gap(name):
    params = PARAMETERS[name]
    required = 11 if name == "send_email" else len(params)
    bound = "at least" if name == "send_email" else "exactly"
    # the last required parameter missing, all others by keyword
    kwargs = {p: 0 for p in params[: required - 1]}
    assert (
        type_error(name, **kwargs) == f"{name}() takes {bound} {required} positional arguments ({required - 1} given)"
    )
    # a gap in the middle: one positional, the third missing
    kwargs = {p: 0 for p in params[3:required]}
    assert (
        type_error(name, 0, **{params[1]: 0}, **kwargs)
        == f"{name}() takes {bound} {required} positional arguments (2 given)"
    )


def test_ten_of_the_strategy_arguments_by_keyword():
    kwargs = {p: 0 for p in PARAMETERS["Ascendra_Strategy"] if p != "liveStats"}
    assert (
        type_error("Ascendra_Strategy", **kwargs)
        == "Ascendra_Strategy() takes exactly 11 positional arguments (10 given)"
    )


@pytest.mark.parametrize("name", list(PARAMETERS))
def test_unexpected_and_repeated_keywords(name):
    params = PARAMETERS[name]
    positional = range(len(params) - (1 if name == "send_email" else 0))
    assert type_error(name, *positional, bogus=1) == f"{name}() got an unexpected keyword argument 'bogus'"
    rest = {p: 0 for p in params[1:]}
    assert (
        type_error(name, 0, **{params[0]: 1}, **rest)
        == f"{name}() got multiple values for keyword argument '{params[0]}'"
    )


def test_the_simulator_with_base_unit_twice():
    # With the other parameters missing the count comes first; with them given,
    # the repeated keyword is reported.
    assert (
        type_error("Ascendra_Simulator", 1, base_unit=2)
        == "Ascendra_Simulator() takes exactly 4 positional arguments (1 given)"
    )
    assert (
        type_error("Ascendra_Simulator", 1, base_unit=2, initial_balance=3, goal=4, max_loss=5)
        == "Ascendra_Simulator() got multiple values for keyword argument 'base_unit'"
    )


def test_the_checks_run_in_their_order():
    # count before any keyword fault
    assert "positional arguments (1 given)" in type_error("Ascendra_Simulator", 1, bogus=2, base_unit=3)
    # an unknown keyword is reported before a repeated one, whatever their order
    assert (
        type_error("Ascendra_Simulator", 1, 2, 3, 4, base_unit=1, zzz=2)
        == "Ascendra_Simulator() got an unexpected keyword argument 'zzz'"
    )


def vectorcall(function, args, kwnames):
    """Calls through the C API with a keyword-names tuple Python code cannot build."""
    api = ctypes.pythonapi
    api.PyObject_Vectorcall.restype = ctypes.py_object
    api.PyObject_Vectorcall.argtypes = [ctypes.py_object, ctypes.c_void_p, ctypes.c_size_t, ctypes.py_object]
    values = list(args)
    stack = (ctypes.py_object * len(values))(*values)
    nargs = len(values) - len(kwnames)
    return api.PyObject_Vectorcall(function, ctypes.cast(stack, ctypes.c_void_p), nargs, kwnames)


@pytest.mark.parametrize("name", list(PARAMETERS))
def test_keywords_must_be_text(name):
    params = PARAMETERS[name]
    args = [0] * (len(params) + 1)
    with pytest.raises(TypeError) as caught:
        vectorcall(getattr(Ascendra, name), args, (*params[1:], 7))
    assert str(caught.value) == f"{name}() keywords must be strings"
    # ... and that comes before an unexpected keyword
    with pytest.raises(TypeError) as caught:
        vectorcall(getattr(Ascendra, name), args + [0], (*params[1:], "bogus", 7))
    assert str(caught.value) == f"{name}() keywords must be strings"


@pytest.mark.parametrize("name", ["read_data_from_file", "process_data"])
def test_one_argument_functions_refuse_keywords_and_other_counts(name):
    assert type_error(name) == f"Ascendra.{name}() takes exactly one argument (0 given)"
    assert type_error(name, 1, 2) == f"Ascendra.{name}() takes exactly one argument (2 given)"
    assert (
        type_error(name, **{"file_path" if name == "read_data_from_file" else "data": 1})
        == f"Ascendra.{name}() takes no keyword arguments"
    )
    # the runtime's own wording for one-argument built-ins
    with pytest.raises(TypeError) as reference:
        len()
    assert str(reference.value) == "len() takes exactly one argument (0 given)"


def test_failed_binding_leaks_nothing():
    from leak_check import assert_raises_without_leaks

    a, b, c = object(), object(), object()
    assert_raises_without_leaks(lambda: Ascendra.Ascendra_Simulator(a, b, c), TypeError, a, b, c)
    assert_raises_without_leaks(lambda: Ascendra.Ascendra_Simulator(a, b, c, a, bogus=b), TypeError, a, b)
    assert_raises_without_leaks(lambda: Ascendra.send_email(*[a] * 13), TypeError, a)
