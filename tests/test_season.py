"""The exact season against independent computations: a convolution on
Fractions of the session's paths enumerated spin by spin (the season's stops
applied by hand), for Ascendra and, through the tests' own oracle of every
betting system, for each system; the hitting-time law of a two-outcome
session; and the figures of the season as they were before its walk was
compiled and before its session's law came from the one walk; and the
engine's convolution itself, its bounds, budgets and references."""

import dataclasses
import functools
import math
import sys
from fractions import Fraction

import _ascendra_engine as _engine
import pytest
import system_oracle
from conftest import interrupted_child, subprocess_env
from peak_memory import peak_memory_kib

from ascendra_tools.exact import season as exact_season
from ascendra_tools.exact import season_law, systems

P_WIN = Fraction(18, 37)

# -- the oracles ------------------------------------------------------------------


def cents(amount) -> int:
    """An amount as typed, in cents (0.1 is ten cents, 7.7 is 770)."""
    return round(Fraction(repr(amount)) * 100)


def session_paths(base_unit, initial_balance, max_loss, stop):
    """(profit in cents, bets) -> probability, every spin sequence followed
    on whole cents, as the virtual table books them."""
    first, start, loss = cents(round(base_unit, 2)), cents(initial_balance), cents(max_loss)
    floor = start - loss

    @functools.cache
    def follow(balance, wins):
        stake = first * 2**wins
        if balance < floor + stake or wins >= stop:
            return {(balance - start, 0): Fraction(1)}
        out = {}
        for (profit, bets), p in follow(balance + stake, wins + 1).items():
            out[profit, bets + 1] = out.get((profit, bets + 1), 0) + p * P_WIN
        for (profit, bets), p in follow(balance - stake, 0).items():
            out[profit, bets + 1] = out.get((profit, bets + 1), 0) + p * (1 - P_WIN)
        return out

    return dict(follow(start, 0))


def ascendra_law(amounts, stop, *, bets=False):
    """The law of one Ascendra session with the stop count `stop`, as the season takes it."""
    return season_law.session_law(systems.system("ascendra", stop=stop), amounts, bets=bets)


def oracle_walk(law, sessions, ruin_below=None, goal_at=None, budget=None):
    """The season on Fractions, `law` {(profit, bets): p} on a lattice of
    whole numbers: before every session, ruin (a total below `ruin_below`)
    and the clock (bets at `budget`); after every one, the goal."""
    alive = {(0, 0): Fraction(1)}
    finals, stopped, played = {}, dict.fromkeys(("ruin", "goal", "time"), Fraction(0)), []
    for j in range(sessions + 1):
        nxt = {}
        for (total, bets), p in alive.items():
            if goal_at is not None and total >= goal_at:
                stopped["goal"] += p
            elif j == sessions:
                pass
            elif ruin_below is not None and total < ruin_below:
                stopped["ruin"] += p
            elif budget is not None and bets >= budget:
                stopped["time"] += p
            else:
                nxt[total, bets] = p
                continue
            finals[total] = finals.get(total, 0) + p
        if j == sessions:
            break
        played.append(sum(nxt.values(), Fraction(0)))
        alive = {}
        for (total, bets), p in nxt.items():
            for (profit, n), q in law.items():
                key = (total + profit, bets + n)
                alive[key] = alive.get(key, 0) + p * q
    return finals, stopped, played


def oracle_season(law, sessions, bankroll, max_loss, goal, bets_budget=None):
    """The season's figures on Fractions, the amounts in cents as typed."""
    ruin_below = None if bankroll is None else cents(max_loss) - cents(bankroll)
    goal_at = None if goal is None else cents(goal)
    finals, stopped, played = oracle_walk(law, sessions, ruin_below, goal_at, bets_budget)
    mean = sum(Fraction(t, 100) * p for t, p in finals.items())
    variance = sum((Fraction(t, 100) - mean) ** 2 * p for t, p in finals.items())

    def quantile(q):
        c = Fraction(0)
        for total, p in sorted(finals.items()):
            c += p
            if c >= q:
                return Fraction(total, 100)

    bets_mean = sum(n * p for (_, n), p in law.items())
    return {
        "p_ahead": sum(p for t, p in finals.items() if t > 0),
        "p_ruin": stopped["ruin"],
        "p_season_goal": stopped["goal"],
        "p_time_budget": stopped["time"],
        "expected_total": mean,
        "sd_total": math.sqrt(variance),
        "quantiles": {q: quantile(Fraction(q, 100)) for q in exact_season.QUANTILES},
        "expected_sessions": sum(played),
        "expected_bets": sum(played) * bets_mean,
    }


def assert_figures(figures, oracle):
    for name in ("p_ahead", "p_ruin", "p_season_goal", "p_time_budget", "expected_total", "sd_total"):
        figure, exact = getattr(figures, name), float(oracle[name])
        assert figure.low <= exact <= figure.high, name  # the bound always holds
        if figure.exact:
            assert figure.value == pytest.approx(exact, rel=1e-9, abs=0 if exact else 1e-300), name
    for name in ("expected_sessions", "expected_bets"):
        assert getattr(figures, name).value == pytest.approx(float(oracle[name]), rel=1e-9), name
    for level, (low, high) in figures.quantiles.items():
        assert low == high == float(oracle["quantiles"][level]), level


# -- the season against the oracle ------------------------------------------------

# amounts (base unit, initial balance, goal, loss limit), stop, sessions, bankroll, season goal
CASES = [
    ((5, 100, 10, 50), 3, 6, 120, 30),  # ruin and goal both live
    ((1, 20, 3, 10), 2, 9, 15, None),  # ruin only, a tight bankroll
    ((2.5, 50, 5, 20), 3, 5, None, 10),  # quarter amounts, the goal only
    ((0.25, 3, 1, 1.5), 2, 12, 2, 1),  # many sessions, both stops early
    ((0.1, 2, 0.3, 0.5), 2, 6, 0.8, 0.5),  # tenths: the table's books in cents
    ((2.5, 7.7, 5.0, 16.2), 1, 4, 16.2, 2.5),  # a start that no binary fraction holds; totals equal to the goal
    ((0.1, 1, 0.1, 0.1), 1, 4, 0.3, None),  # 0.3 - 0.2 is 0.1: a third session starts
]


@pytest.mark.parametrize("amounts, stop, sessions, bankroll, goal", CASES)
def test_season_matches_a_fraction_convolution(amounts, stop, sessions, bankroll, goal):
    base_unit, initial_balance, _, max_loss = amounts
    paths = session_paths(base_unit, initial_balance, max_loss, stop)
    oracle = oracle_season(paths, sessions, bankroll, max_loss, goal)
    law = ascendra_law(amounts, stop)
    assert law.books == "cents"
    figures = exact_season.season(law, sessions, bankroll=bankroll, loss_limit=max_loss, goal=goal)
    assert_figures(figures, oracle)
    # Wald: the expected total is the expected sessions times one session's expected profit.
    assert figures.expected_total.value == pytest.approx(
        figures.expected_sessions.value * law.expected_profit(), rel=1e-9
    )


def test_the_bankroll_and_the_loss_limit_are_read_as_typed():
    # +-0.10 sessions from a bankroll of 0.30 above a loss limit of 0.10: two losses leave exactly 0.10, which
    # still covers the loss limit, so ruin needs three losses in a row and four sessions to be seen.
    law = ascendra_law((0.1, 1, 0.1, 0.1), 1)
    three = exact_season.season(law, 3, bankroll=0.3, loss_limit=0.1)
    assert three.p_ruin == exact_season.ZERO  # impossible by arithmetic, not merely small
    four = exact_season.season(law, 4, bankroll=0.3, loss_limit=0.1)
    assert four.p_ruin.exact and four.p_ruin.value == pytest.approx(float((1 - P_WIN) ** 3), rel=1e-12)


@pytest.mark.parametrize(
    "amounts, stop, sessions, bankroll, goal, budget",
    [
        ((5, 100, 10, 50), 3, 8, 150, 40, 30),
        ((1, 20, 3, 10), 2, 10, None, None, 17),
        ((1, 10, 1, 3), 2, 6, None, None, 10),  # 0.1 hours at 36 s a spin
        ((2.5, 7.7, 5.0, 16.2), 1, 3, 16.2, 2.5, 4),  # cents from a start no binary fraction holds
    ],
)
def test_a_time_budget_follows_each_sessions_length(amounts, stop, sessions, bankroll, goal, budget):
    base_unit, initial_balance, _, max_loss = amounts
    paths = session_paths(base_unit, initial_balance, max_loss, stop)
    law = ascendra_law(amounts, stop, bets=True)
    # The joint walk's law is the enumerated one, in cents.
    assert law.unit == season_law.CENT
    assert {(k, n): pytest.approx(float(paths[k, n]), rel=1e-12) for k, n in zip(law.profits, law.bets)} == {
        key: float(p) for key, p in paths.items() if p
    }
    oracle = oracle_season(paths, sessions, bankroll, max_loss, goal, budget)
    figures = exact_season.season(law, sessions, bankroll=bankroll, loss_limit=max_loss, goal=goal, bets_budget=budget)
    assert oracle["p_time_budget"] > 0
    assert_figures(figures, oracle)


# -- every system's season against the tests' own oracle ---------------------------

VIRTUAL = system_oracle.Table(live=True)  # the virtual table's books: cents, one zero, no limit reached
LINE = (1, 1, 2)
# amounts, stop (Ascendra's two), sessions, bankroll, season goal: both stops within reach.
SYSTEM_SETTINGS = {
    "whole": ((1, 10, 3, 5), 2, 6, 12, 6),
    "halves": ((0.5, 6, 1.5, 3), 2, 7, 7.5, 3),
}


def oracle_session(name, amounts, stop) -> system_oracle.Session:
    """One session of `name` at the virtual table on Fractions, every spin
    sequence followed (a chain that comes back to a node solved exactly)."""
    return system_oracle.Session(name, amounts, VIRTUAL, stop=stop, line=LINE)


def in_cents(law: dict) -> dict:
    """(profit, bets) -> probability, the profit in cents."""
    return {(int(profit * 100), bets): p for (profit, bets), p in law.items()}


def system_of(name, stop):
    return systems.system(name, stop=stop, line=LINE)


@pytest.mark.parametrize("setting", SYSTEM_SETTINGS)
@pytest.mark.parametrize("name", systems.NAMES)
def test_every_systems_season_matches_a_fraction_convolution(name, setting):
    amounts, stop, sessions, bankroll, goal = SYSTEM_SETTINGS[setting]
    session = oracle_session(name, amounts, stop).figures()
    law = in_cents({(profit, 0): p for profit, p in session.finals.items()})
    oracle = oracle_season(law, sessions, bankroll, amounts[3], goal)
    oracle["expected_bets"] = oracle["expected_sessions"] * session.expected_bets  # Wald
    figures = exact_season.system_season(system_of(name, stop), amounts, sessions, bankroll=bankroll, goal=goal)
    assert_figures(figures, oracle)
    for name in ("p_ahead", "p_ruin", "p_season_goal", "expected_total"):
        assert getattr(figures, name).exact, name


@pytest.mark.parametrize(
    "name, amounts, sessions, bankroll, goal, budget",
    [
        ("dalembert", (1, 10, 3, 5), 6, 12, 6, 9),
        ("reverse-martingale", (0.5, 6, 1.5, 3), 7, 7.5, 3, 12),
        ("loss-doubling", (1, 10, 3, 5), 6, None, 4, 7),
    ],
)
def test_a_time_budget_follows_any_systems_sessions(name, amounts, sessions, bankroll, goal, budget):
    law = in_cents(oracle_session(name, amounts, None).joint("bets"))
    oracle = oracle_season(law, sessions, bankroll, amounts[3], goal, budget)
    figures = exact_season.system_season(
        system_of(name, None), amounts, sessions, bankroll=bankroll, goal=goal, bets_budget=budget
    )
    assert oracle["p_time_budget"] > 0
    assert_figures(figures, oracle)


# -- tiny probabilities: the hitting-time law -------------------------------------


def first_passage(depth: int, steps: int) -> Fraction:
    """P(a walk of +1 (18/37) and -1 (19/37) steps reaches -depth within
    `steps` steps): the ballot theorem's first-passage law, summed."""
    p, q = P_WIN, 1 - P_WIN
    return sum(
        (
            Fraction(depth, n) * math.comb(n, (n + depth) // 2) * q ** ((n + depth) // 2) * p ** ((n - depth) // 2)
            for n in range(depth, steps + 1, 2)
        ),
        Fraction(0),
    )


# Systems whose session at a goal and loss limit of one base stake is one bet of +-1.
ONE_BET = ("ascendra", "flat", "bold", "loss-doubling", "dalembert", "oscars-grind", "1-3-2-6")


@pytest.mark.parametrize("sessions", [1001, 1500, 2000])
@pytest.mark.parametrize("name", ONE_BET)
def test_ruin_from_a_large_bankroll_is_a_value_not_a_bound(name, sessions):
    # Win 1 or lose 1 a session; from 1000 ruin is 1000 losses ahead: 3.6e-290 at 1,001 sessions, 2e-104 at
    # 2,000. The lattice's elimination leaves out a residual of about 1e-18 a session, far above these: the
    # law is walked again bet by bet.
    figures = exact_season.system_season(system_of(name, 1), (1, 100, 1, 1), sessions, bankroll=1000)
    assert sorted(figures.law.profits) == [-100, 100]
    exact = float(first_passage(1000, sessions - 1))  # ruin is seen before the next session
    assert figures.p_ruin.exact and figures.p_ruin.value == pytest.approx(exact, rel=1e-9)
    assert figures.p_ruin.low <= exact <= figures.p_ruin.high


@pytest.mark.parametrize(
    "sessions, bankroll, bound_before",
    [(100, 60, 9.673065561231858e-18), (300, 70, 2.570746950212029e-17)],  # P(ruin) 1.1e-18 and 5.4e-26
)
def test_a_one_cent_seasons_tiny_figures_are_values(sessions, bankroll, bound_before):
    # A one-cent base unit: a session can end at any of 5,000 balances, most of them less likely than 1e-20,
    # which the season's law once left out (then its P(ruin) was a bound up to 10^9 times the figure).
    figures = exact_season.system_season(system_of("ascendra", 3), (0.01, 100, 10, 50), sessions, bankroll=bankroll)
    assert figures.p_ruin.exact and figures.p_ruin.value < bound_before
    # The same season from a law walked far deeper (its outcomes down to 1e-60 of probability).
    deep = season_law.session_law(system_of("ascendra", 3), (0.01, 100, 10, 50), smallest=1e-60)
    assert deep.outcomes > figures.law.outcomes
    deeper = exact_season.season(deep, sessions, bankroll=bankroll, loss_limit=50)
    assert deeper.p_ruin.exact and figures.p_ruin.value == pytest.approx(deeper.p_ruin.value, rel=1e-9)
    assert all(getattr(figures, name).exact for name in ("p_ahead", "expected_total", "sd_total"))


def test_a_tiny_figure_is_walked_again_deeper(monkeypatch):
    # Forced to trim at 1e-30 first, the walk loses P(ruin) of 2e-104 and walks again down to 1e-300.
    monkeypatch.setattr(exact_season, "SMALL_WALK", 0)
    law = ascendra_law((1, 100, 1, 1), 1)
    figures = exact_season.season(law, 2000, bankroll=1000, loss_limit=1)
    assert figures.passes == 2
    assert figures.p_ruin.exact and figures.p_ruin.value == pytest.approx(float(first_passage(1000, 1999)), rel=1e-9)


# -- the figures before the walk was compiled --------------------------------------

# amounts, stop, sessions, bankroll, season goal, bets budget; the figures and quantiles the season's
# dict convolution gave (whole cents, or the quarter grid, where nothing it did was off).
# fmt: off
BEFORE = [
    ((5, 100, 10, 50), 3, 30, None, None, None, {"p_ahead": 0.34433844560757515, "p_ruin": 0.0, "p_season_goal": 0.0, "p_time_budget": 0.0, "expected_total": -72.55027913918377, "sd_total": 179.93855023126122, "expected_sessions": 29.999999999999996, "expected_bets": 316.8579441633923}, {5: -375.0, 50: -70.0, 95: 220.0}),  # noqa: E501
    ((5, 100, 10, 50), 3, 100, 1000, None, None, {"p_ahead": 0.230126711709526, "p_ruin": 0.02304325208252849, "p_season_goal": 0.0, "p_time_budget": 0.0, "expected_total": -240.89809117589277, "sd_total": 325.70037606407277, "expected_sessions": 99.6128866907912, "expected_bets": 1052.1044829675013}, {5: -790.0, 50: -240.0, 95: 295.0}),  # noqa: E501
    ((5, 100, 10, 50), 3, 20, 150, 40, None, {"p_ahead": 0.6132824339182175, "p_ruin": 0.3618766089828258, "p_season_goal": 0.6073456295096316, "p_time_budget": 0.0, "expected_total": -15.245344223478664, "sd_total": 84.93057894588806, "expected_sessions": 6.30404640934515, "expected_bets": 66.58290617252398}, {5: -145.0, 50: 40.0, 95: 65.0}),  # noqa: E501
    ((5, 100, 10, 50), 3, 20, 150, 40, 240, {"p_ahead": 0.6132770740630941, "p_ruin": 0.3618727799779702, "p_season_goal": 0.6073442276894504, "p_time_budget": 0.00016732510762113058, "expected_total": -15.24490949590985, "sd_total": 84.92918704789959, "expected_sessions": 6.303866646741619, "expected_bets": 66.58100753222423}, {5: -145.0, 50: 40.0, 95: 65.0}),  # noqa: E501
    ((5, 100, 10, 50), 3, 12, 150, 40, None, {"p_ahead": 0.5918268122958176, "p_ruin": 0.30145369951328255, "p_season_goal": 0.5662807463325666, "p_time_budget": 0.0, "expected_total": -13.918513836961882, "sd_total": 81.08386110397944, "expected_sessions": 5.755393639599911, "expected_bets": 60.78807321648972}, {5: -145.0, 50: 40.0, 95: 65.0}),  # noqa: E501
    ((1, 20, 3, 10), 2, 40, 15, None, None, {"p_ahead": 0.19156069893980182, "p_ruin": 0.7895537928825346, "p_season_goal": 0.0, "p_time_budget": 0.0, "expected_total": -3.408718312098228, "sd_total": 11.797785564343576, "expected_sessions": 16.218376587347755, "expected_bets": 95.02385979616304}, {5: -13.0, 50: -7.0, 95: 25.0}),  # noqa: E501
    ((2.5, 50, 5, 20), 3, 25, None, 10, None, {"p_ahead": 0.7846006818040132, "p_ruin": 0.0, "p_season_goal": 0.7819611220752855, "p_time_budget": 0.0, "expected_total": -8.98439117800215, "sd_total": 52.08512216427274, "expected_sessions": 8.401191222387727, "expected_bets": 78.47731950858784}, {5: -135.0, 50: 12.5, 95: 22.5}),  # noqa: E501
    ((0.25, 3, 1, 1.5), 2, 60, 2, 1, None, {"p_ahead": 0.46998988952812426, "p_ruin": 0.5300101104718759, "p_season_goal": 0.4699898895281239, "p_time_budget": 0.0, "expected_total": -0.11592484566632609, "sd_total": 1.2706503809433587, "expected_sessions": 2.5655975292660957, "expected_bets": 12.926414297587588}, {5: -1.5, 50: -0.75, 95: 1.5}),  # noqa: E501
    ((0.1, 2, 0.3, 0.5), 2, 30, 0.8, 0.5, None, {"p_ahead": 0.4344820782431559, "p_ruin": 0.5655127678078329, "p_season_goal": 0.4344776964517, "p_time_budget": 0.0, "expected_total": -0.054723202372998415, "sd_total": 0.5491153616269353, "expected_sessions": 3.278445103547815, "expected_bets": 15.255029702609841}, {5: -0.7, 50: -0.4, 95: 0.7}),  # noqa: E501
    ((2, 100, 20, 60), 4, 200, 500, 300, None, {"p_ahead": 0.12286551861265574, "p_ruin": 0.7454296496822785, "p_season_goal": 0.09495444571361189, "p_time_budget": 0.0, "expected_total": -341.1253182667569, "sd_total": 246.38610244678887, "expected_sessions": 111.88533578798292, "expected_bets": 3020.544625626818}, {5: -492.0, 50: -452.0, 95: 308.0}),  # noqa: E501
    ((1, 20, 3, 10), 2, 10, None, None, 17, {"p_ahead": 0.4214696506215559, "p_ruin": 0.0, "p_season_goal": 0.0, "p_time_budget": 1.0, "expected_total": -0.7416622592717574, "sd_total": 6.423080979003541, "expected_sessions": 3.5287626374994807, "expected_bets": 20.675105446822318}, {5: -11.0, 50: -1.0, 95: 10.0}),  # noqa: E501
    ((5, 100, 10, 50), 3, 10, 200, None, 120, {"p_ahead": 0.41068751950294036, "p_ruin": 0.1358699865818762, "p_season_goal": 0.0, "p_time_budget": 0.016051690001195495, "expected_total": -23.050901564357233, "sd_total": 99.70484335359362, "expected_sessions": 9.531693814768916, "expected_bets": 100.67309688475336}, {5: -180.0, 50: -20.0, 95: 140.0}),  # noqa: E501
    ((1, 100, 10, 50), 3, 300, 2000, None, None, {"p_ahead": 0.06951136895685613, "p_ruin": 1.9258023459861932e-25, "p_season_goal": 0.0, "p_time_budget": 0.0, "expected_total": -205.1532043714852, "sd_total": 141.19402739362818, "expected_sessions": 299.9999999999997, "expected_bets": 4479.956751852988}, {5: -442.0, 50: -202.0, 95: 22.0}),  # noqa: E501
]
# fmt: on


@pytest.mark.parametrize("amounts, stop, sessions, bankroll, goal, budget, before, quantiles", BEFORE)
def test_the_figures_that_were_right_before_stay_within_1e_9(
    amounts, stop, sessions, bankroll, goal, budget, before, quantiles
):
    law = ascendra_law(amounts, stop, bets=bool(budget))
    figures = exact_season.season(
        law, sessions, bankroll=bankroll, loss_limit=amounts[3], goal=goal, bets_budget=budget
    )
    for name, value in before.items():
        assert getattr(figures, name).value == pytest.approx(value, rel=1e-9, abs=1e-15), name
    assert {level: low for level, (low, _) in figures.quantiles.items()} == quantiles


# The same settings and more (a one-cent base unit, a stop count of 5, amounts no binary fraction holds,
# each with and without a time budget) as the season gave them when its session's law came from the
# engine's own walk over Ascendra's run starts and, under a time budget, from a walk of its own in Python.
# fmt: off
BEFORE_THE_ONE_WALK = [
    ((5, 100, 10, 50), 3, 30, None, None, None, {'p_ahead': 0.34433844560757493, 'p_ruin': 0.0, 'p_season_goal': 0.0, 'p_time_budget': 0.0, 'expected_total': -72.5502791391837, 'sd_total': 179.93855023126116, 'expected_sessions': 29.999999999999993, 'expected_bets': 316.85794416339223}, {5: -375.0, 50: -70.0, 95: 220.0}),  # noqa: E501
    ((5, 100, 10, 50), 3, 100, 1000, None, None, {'p_ahead': 0.23012671170952642, 'p_ruin': 0.023043252082528484, 'p_season_goal': 0.0, 'p_time_budget': 0.0, 'expected_total': -240.89809117589283, 'sd_total': 325.700376064073, 'expected_sessions': 99.6128866907912, 'expected_bets': 1052.1044829675013}, {5: -790.0, 50: -240.0, 95: 295.0}),  # noqa: E501
    ((5, 100, 10, 50), 3, 20, 150, 40, 240, {'p_ahead': 0.6132770740630942, 'p_ruin': 0.3618727799779689, 'p_season_goal': 0.6073442276894607, 'p_time_budget': 0.00016732510762113058, 'expected_total': -15.244909495909855, 'sd_total': 84.92918704789959, 'expected_sessions': 6.303866646741619, 'expected_bets': 66.58100753222423}, {5: -145.0, 50: 40.0, 95: 65.0}),  # noqa: E501
    ((1, 20, 3, 10), 2, 40, 15, None, None, {'p_ahead': 0.19156069893980177, 'p_ruin': 0.7895537928825354, 'p_season_goal': 0.0, 'p_time_budget': 0.0, 'expected_total': -3.408718312098226, 'sd_total': 11.797785564343574, 'expected_sessions': 16.218376587347755, 'expected_bets': 95.02385979616304}, {5: -13.0, 50: -7.0, 95: 25.0}),  # noqa: E501
    ((2.5, 7.7, 5.0, 16.2), 1, 12, 16.2, 2.5, None, {'p_ahead': 0.648490711440968, 'p_ruin': 0.35150916710802643, 'p_season_goal': 0.648490711440968, 'p_time_budget': 0.0, 'expected_total': -0.18174531423645834, 'sd_total': 4.199497370256618, 'expected_sessions': 1.3330086846286568, 'expected_bets': 2.6898306506995833}, {5: -7.5, 50: 2.5, 95: 2.5}),  # noqa: E501
    ((2.5, 7.7, 5.0, 16.2), 1, 6, 16.2, 2.5, 9, {'p_ahead': 0.6478597676042147, 'p_ruin': 0.3511672313890712, 'p_season_goal': 0.6478597676042147, 'p_time_budget': 0.0009730010067140469, 'expected_total': -0.18156848659058228, 'sd_total': 4.197457763956302, 'expected_sessions': 1.3317117445197746, 'expected_bets': 2.687213601540624}, {5: -7.5, 50: 2.5, 95: 2.5}),  # noqa: E501
    ((0.1, 2, 0.3, 0.5), 2, 30, 0.8, 0.5, None, {'p_ahead': 0.434482078243156, 'p_ruin': 0.5655127678078327, 'p_season_goal': 0.4344776964517, 'p_time_budget': 0.0, 'expected_total': -0.05472320237299823, 'sd_total': 0.5491153616269354, 'expected_sessions': 3.278445103547815, 'expected_bets': 15.255029702609841}, {5: -0.7, 50: -0.4, 95: 0.7}),  # noqa: E501
    ((0.01, 100, 10, 50), 3, 30, None, None, None, {'p_ahead': 0.3360061219313368, 'p_ruin': 0.0, 'p_season_goal': 0.0, 'p_time_budget': 0.0, 'expected_total': -0.2056069958847734, 'sd_total': 0.4474932296783286, 'expected_sessions': 30.000000000000004, 'expected_bets': 448.9866255144033}, {5: -0.99, 50: -0.18, 95: 0.48}),  # noqa: E501
    ((0.05, 20, 1, 5), 5, 50, 30, 10, None, {'p_ahead': 0.20727314296887617, 'p_ruin': 0.15777798227429532, 'p_season_goal': 0.10425123388614892, 'p_time_budget': 0.0, 'expected_total': -10.01236178762789, 'sd_total': 11.596365212576613, 'expected_sessions': 45.492535028370554, 'expected_bets': 2962.9234973494495}, {5: -26.9, 50: -10.45, 95: 10.45}),  # noqa: E501
    ((2, 100, 20, 60), 5, 25, 300, 150, 300, {'p_ahead': 0.36053853642693184, 'p_ruin': 0.07347241076490031, 'p_season_goal': 0.1777240613143427, 'p_time_budget': 0.7488035279207411, 'sd_total': 135.95593633239415, 'expected_sessions': 7.4824491377092395, 'expected_bets': 293.0787218369121}, {5: -256.0, 50: -52.0, 95: 178.0}),  # noqa: E501
    ((1, 100, 10, 50), 3, 300, 2000, None, None, {'p_ahead': 0.0695113689568561, 'p_ruin': 1.925802345960423e-25, 'p_season_goal': 0.0, 'p_time_budget': 0.0, 'expected_total': -205.15320437148543, 'sd_total': 141.1940273936281, 'expected_sessions': 299.99999999999966, 'expected_bets': 4479.9567518529875}, {5: -442.0, 50: -202.0, 95: 22.0}),  # noqa: E501
    ((0.37, 13.3, 2.2, 7.77), 4, 25, 40, 5, 120, {'p_ahead': 0.5439185017070974, 'p_ruin': 4.456844586532739e-05, 'p_season_goal': 0.5027384495596274, 'p_time_budget': 0.49721698199450604, 'expected_total': -1.823437515521733, 'sd_total': 10.256412885497054, 'expected_sessions': 3.886304046852607, 'expected_bets': 87.27512105569802}, {5: -20.72, 50: 5.18, 95: 8.88}),  # noqa: E501
]
# fmt: on


@pytest.mark.parametrize("amounts, stop, sessions, bankroll, goal, budget, before, quantiles", BEFORE_THE_ONE_WALK)
def test_the_season_from_the_one_walk_is_the_season_before_it(
    amounts, stop, sessions, bankroll, goal, budget, before, quantiles
):
    figures = exact_season.system_season(
        system_of("ascendra", stop), amounts, sessions, bankroll=bankroll, goal=goal, bets_budget=budget
    )
    for name, value in before.items():
        figure = getattr(figures, name)
        assert figure.exact and figure.value == pytest.approx(value, rel=1e-9, abs=1e-15), name
    assert {level: low for level, (low, high) in figures.quantiles.items() if low == high} == quantiles


# -- bounds -----------------------------------------------------------------------


@pytest.mark.parametrize(
    "change",
    [
        {"relative_error": 1e-7},  # each probability known to 1e-7 only
        {"missing": 1e-8},  # some outcomes left out of the law
    ],
)
def test_a_figure_outside_the_contract_is_a_bound_holding_the_value(change):
    law = dataclasses.replace(ascendra_law((5, 100, 10, 50), 3), **change)
    figures = exact_season.season(law, 6, bankroll=120, loss_limit=50, goal=30)
    oracle = oracle_season(session_paths(5, 100, 50, 3), 6, 120, 50, 30)
    assert not figures.p_ruin.exact
    assert_figures(figures, oracle)


def test_what_arithmetic_forbids_is_exactly_zero():
    law = ascendra_law((5, 100, 10, 50), 3)
    figures = exact_season.season(law, 10, bankroll=1000, loss_limit=50, goal=100000)
    # Ten sessions lose 500 at most and win 350 at most: neither stop can come.
    assert figures.p_ruin == figures.p_season_goal == exact_season.ZERO


# -- the engine's convolution -----------------------------------------------------

# Small laws on a lattice, (profit, bets) -> probability, with stops and a bets budget.
LAWS = [
    ({(1, 1): Fraction(18, 37), (-1, 1): Fraction(19, 37)}, 9, -3, 4, None),
    ({(3, 2): Fraction(1, 5), (-2, 1): Fraction(1, 2), (0, 3): Fraction(3, 10)}, 7, -4, 6, 9),
    ({(-5, 4): Fraction(1, 7), (1, 1): Fraction(5, 7), (2, 2): Fraction(1, 7)}, 8, None, 5, 10),
    ({(2, 1): Fraction(1, 3), (-1, 2): Fraction(2, 3)}, 12, -3, None, 14),
]


@pytest.mark.parametrize("law, sessions, ruin_below, goal_at, budget", LAWS)
def test_the_engines_convolution_is_the_fraction_walk(law, sessions, ruin_below, goal_at, budget):
    finals, stopped, played = oracle_walk(law, sessions, ruin_below, goal_at, budget)
    profits, bets = [k for k, _ in law], [n for _, n in law]
    r = _engine.season(
        profits,
        bets if budget else None,
        [float(p) for p in law.values()],
        sessions,
        ruin_below,
        goal_at,
        budget,
        0.0,  # nothing trimmed
        10**9,
        10**6,
        [0.5],
        None,
        0.25,
    )
    got = {r["first"] + i: p for i, p in enumerate(r["masses"]) if p}
    assert got == {t: pytest.approx(float(p), rel=1e-13) for t, p in finals.items() if p}
    for key, name in (("ruin", "ruin"), ("goal", "goal"), ("out_of_time", "time")):
        assert r[key] == pytest.approx(float(stopped[name]), rel=1e-13, abs=1e-300), key
    assert r["played"] == pytest.approx([float(p) for p in played if p], rel=1e-13)
    assert r["dropped"] == 0 and r["ruin_by"][-1] == r["ruin"] and r["goal_by"][-1] == r["goal"]
    assert r["ahead"] == pytest.approx(float(sum(p for t, p in finals.items() if t > 0)), rel=1e-13)


def test_trimming_stays_within_its_budget_and_keeps_the_mass():
    law = ascendra_law((1, 100, 10, 50), 3)
    args = ([k // 100 for k in law.profits], None, list(law.probabilities), 300, None, None, None)
    whole = _engine.season(*(*args, 0.0, 10**10, 10**7, [], None, 0.25))
    trimmed = _engine.season(*(*args, 1e-12, 10**10, 10**7, [], None, 0.25))
    assert 0 < trimmed["dropped"] <= 1e-12 and trimmed["work"] < whole["work"]
    assert math.fsum(trimmed["masses"]) + trimmed["dropped"] == pytest.approx(math.fsum(whole["masses"]), rel=1e-13)


@pytest.mark.parametrize(
    "amounts, stop, sessions, bankroll, goal, budget",
    [
        ((5, 100, 10, 50), 3, 60, 300, 100, None),
        ((1, 100, 10, 50), 3, 40, None, None, None),
        ((5, 100, 10, 50), 3, 15, 200, None, 60),
    ],
)
def test_the_estimate_bounds_the_untrimmed_walk(amounts, stop, sessions, bankroll, goal, budget):
    law = ascendra_law(amounts, stop, bets=bool(budget))
    lattice = exact_season._lattice(law, bankroll, amounts[3], goal, budget)
    held, work = exact_season.estimated_work(law, sessions, lattice)
    r = _engine.season(
        lattice.profits,
        list(law.bets) if budget else None,
        list(law.probabilities),
        sessions,
        lattice.ruin_below,
        lattice.goal_at,
        lattice.bets_budget,
        0.0,
        10**12,
        10**9,
        [],
        None,
        0.25,
    )
    assert r["work"] <= work and r["peak"] <= held


REFUSED_AT_ONCE = """\
import time
from ascendra_tools.exact import season, season_law, systems
law = season_law.session_law(systems.system("ascendra", stop=3), (5, 100, 10, 50))
start = time.perf_counter()
try:
    season.season(law, 10**12, bankroll=None, loss_limit=50)
except season.SeasonTooLarge as refused:
    assert refused.args[1] > season.DEFAULT_STATE_BUDGET, refused.args
    assert time.perf_counter() - start < 1, "the estimate walked the sessions"
else:
    raise AssertionError("computed")
"""


def test_a_season_past_the_budget_is_refused_at_once():
    # In a child with a time limit: a count of sessions the estimate walked through would hang.
    peak = peak_memory_kib([sys.executable, "-c", REFUSED_AT_ONCE], env=subprocess_env(), timeout=60)
    assert peak < 200 * 1024
    law = ascendra_law((5, 100, 10, 50), 3)
    with pytest.raises(exact_season.SeasonTooLarge, match=r"needs about [\d,]+ states"):
        exact_season.season(law, 400, bankroll=None, loss_limit=50, state_budget=1000)


@pytest.mark.parametrize("limits", [(10**5, 10**7), (10**10, 500)])
def test_the_engine_stops_at_its_work_and_state_limits(limits):
    work, states = limits
    with pytest.raises(_engine.NotComputable, match="the season needs"):
        _engine.season([1, -1], None, [0.5, 0.5], 10**6, None, None, None, 0.0, work, states, [], None, 0.25)


def test_the_season_leaks_no_references():
    from leak_check import assert_no_leaks, assert_raises_without_leaks, fresh

    profits, probabilities, levels = fresh([300, -200, 1000], [0.25, 0.5, 0.25], [0.05, 0.5, 0.95])
    bets, sessions, trim, work, states, interval = fresh([1003, 1001, 1004], 1000 + 20, 1e-30, 10**9, 10**7, 0.0)
    ruin_below, goal_at, budget = fresh(-1000 - 500, 1000 + 500, 1000 + 50)

    def progress(done, expected):
        return None

    assert_no_leaks(
        lambda: _engine.season(
            profits,
            bets,
            probabilities,
            sessions,
            ruin_below,
            goal_at,
            budget,
            trim,
            work,
            states,
            levels,
            progress,
            interval,
        ),
        profits,
        bets,
        probabilities,
        sessions,
        ruin_below,
        goal_at,
        budget,
        trim,
        work,
        states,
        levels,
        interval,
        progress,
        repeat=20,
    )
    small = fresh(1000 + 5)
    assert_raises_without_leaks(
        lambda: _engine.season(
            profits, None, probabilities, sessions, None, None, None, trim, small, states, levels, None, interval
        ),
        _engine.NotComputable,
        profits,
        probabilities,
        sessions,
        small,
        repeat=50,
    )
    assert_raises_without_leaks(
        lambda: _engine.season(
            profits, bets, [0.5, 2.0, 0.5], sessions, None, None, None, trim, work, states, levels, None, interval
        ),
        ValueError,
        profits,
        bets,
        repeat=50,
    )


INTERRUPTED = """\
from ascendra_tools.exact import season, season_law, systems
law = season_law.session_law(systems.system("ascendra", stop=3), (1, 100, 10, 50))
print("started", flush=True)
try:
    season.season(law, 4000, bankroll=10000, loss_limit=50, work_budget=10**12)
except KeyboardInterrupt:
    print("interrupted")
else:
    print("finished")
"""


def test_ctrl_c_stops_the_walk_between_sessions():
    out, code = interrupted_child(INTERRUPTED)
    assert out == "interrupted\n" and code == 0
